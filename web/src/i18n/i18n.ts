// Every visible string comes from one message table per language; {name}
// in a message is filled from the parameters.
import { signal } from "@preact/signals";
import { en, type MessageKey } from "./en";
import { type Locale, localeOf } from "./locale";
import { th } from "./th";

export type { Locale };
export const LOCALES: Array<{ id: Locale; name: string }> = [
  { id: "en", name: "English" },
  { id: "th", name: "ไทย" },
];

const tables: Record<Locale, Record<MessageKey, string>> = { en, th };

export const locale = signal<Locale>("en");

export function setLocale(l: string): void {
  locale.value = localeOf(l);
  document.documentElement.lang = locale.value;
}

// "{n|day|days}" in a message is the word that the language's plural rules
// pick for the number n (a number, or its formatted text).
const PLURAL = /\{(\w+)\|([^|}]*)\|([^}]*)\}/g;
const rulesOf = new Map<Locale, Intl.PluralRules>();
function pluralRules(l: Locale): Intl.PluralRules {
  let r = rulesOf.get(l);
  if (!r) rulesOf.set(l, (r = new Intl.PluralRules(l)));
  return r;
}

export function t(key: MessageKey, params?: Record<string, string | number>): string {
  const text = tables[locale.value][key] ?? en[key];
  if (!params) return text;
  const rules = pluralRules(locale.value);
  return text
    .replace(PLURAL, (m, name: string, one: string, other: string) => {
      if (!(name in params)) return m;
      // A number may come already formatted ("1,234").
      const v = params[name];
      const n = typeof v === "number" ? v : Number(v.replace(/[^\d.-]/g, ""));
      return Number.isFinite(n) && rules.select(n) === "one" ? one : other;
    })
    .replace(/\{(\w+)\}/g, (m, name: string) => (name in params ? String(params[name]) : m));
}

// A provider's name as people know it ("Claude"), its id when it has none.
export function providerName(id: string): string {
  const key = `provider.${id}` as MessageKey;
  return key in en ? t(key) : id;
}

// The kind of a value the privacy filter replaced, by its pattern id or the
// local model's entity category, in the page's words.
const KIND_OF: Record<string, string> = {
  PRIVATE_KEY_BLOCK: "private_key",
  ANTHROPIC_API_KEY: "api_key",
  OPENAI_API_KEY: "api_key",
  GITHUB_TOKEN: "api_key",
  AWS_ACCESS_KEY_ID: "cloud_account",
  JWT_TOKEN: "api_key",
  URL_WITH_CREDS: "private_url",
  GENERIC_API_KEY: "api_key",
  AWS_SECRET_ACCESS_KEY: "api_key",
  AWS_ACCOUNT_ID: "cloud_account",
  ENV_VAR_VALUE: "env_value",
  IPV4_PRIVATE: "ip_address",
  IPV4_PUBLIC: "ip_address",
  HOSTNAME_INTERNAL: "hostname",
  REPO_PATH_ABSOLUTE: "repo_path",
  MAC_ADDRESS: "mac_address",
  IBAN: "bank_account",
  PASSPORT_GENERIC: "passport",
  SSN_US: "national_id",
  AE_EMIRATES_ID: "national_id",
  AE_PHONE_LOCAL: "phone_mobile",
  AE_PHONE_FIXED_WORKPLACE: "phone_workplace",
  AE_TRN: "tax_registration_number",
  AE_TIN: "tax_identification_number",
  SG_NRIC_FIN: "national_id",
  SG_UEN: "entity_identifier",
  SG_PHONE_LOCAL: "phone",
  SG_HEALTH_HRN: "healthcare_reference",
  TH_TAX_ID_WITH_SUFFIX: "tax_id",
  TH_TAX_ID: "tax_id",
  TH_NATIONAL_ID: "national_id",
  TH_PHONE_LOCAL: "phone",
  CREDIT_CARD: "payment_card",
  EMAIL: "email",
  PHONE_E164: "phone",
  NO_NATIONAL_IDENTITY_NUMBER: "national_id",
  NO_ORGANIZATION_NUMBER: "organization_number",
  NO_PHONE_LOCAL: "phone",
  NO_BANK_ACCOUNT: "bank_account",
  PERSON: "person",
  ORGANIZATION: "organization",
  LOCATION: "location",
};

export function kindName(category: string): string {
  const kind = KIND_OF[category];
  return kind ? t(`kind.${kind}` as MessageKey) : category.toLowerCase().replace(/_/g, " ");
}

export function formatNumber(n: number, digits = 0): string {
  return n.toLocaleString(locale.value === "th" ? "th-TH" : "en-GB", {
    maximumFractionDigits: digits,
    minimumFractionDigits: digits,
  });
}

export function formatBytes(n: number): string {
  const units = ["B", "KB", "MB", "GB", "TB"];
  let i = 0;
  let v = n;
  // Never four digits before the unit: 1,000 B reads 1.0 KB.
  while (v >= 1000 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return `${formatNumber(v, i === 0 || v >= 100 ? 0 : 1)} ${units[i]}`;
}

// A folder under the user's home folder (as the core names it; null while
// unknown), as "~/…" (the whole path stays in the tooltip where it is shown).
export function shortFolder(path: string, home: string | null): string {
  const root = home?.replace(/\/+$/, "");
  if (!root) return path;
  if (path === root) return "~";
  return path.startsWith(`${root}/`) ? `~${path.slice(root.length)}` : path;
}

export function formatTime(ms: number): string {
  return new Date(ms).toLocaleTimeString(locale.value === "th" ? "th-TH" : "en-GB", {
    hour: "2-digit",
    minute: "2-digit",
  });
}

export function formatDateTime(ms: number): string {
  return new Date(ms).toLocaleString(locale.value === "th" ? "th-TH" : "en-GB", {
    year: "numeric",
    month: "short",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
}

// "in 2 h 5 min" style remaining time for countdowns.
export function formatRemaining(ms: number): string {
  const s = Math.max(0, Math.round(ms / 1000));
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (d > 0) return t("time.daysHours", { d, h });
  if (h > 0) return t("time.hoursMinutes", { h, m });
  if (m > 0) return t("time.minutesSeconds", { m, s: s % 60 });
  return t("time.seconds", { s });
}

// A day key ("2026-12-16", a UTC day) and a month key ("2026-12") in the
// calendar of the user's language, as every other date on the screen.
export function formatDay(key: string): string {
  const ms = Date.parse(`${key}T00:00:00Z`);
  if (Number.isNaN(ms)) return key;
  return new Date(ms).toLocaleDateString(locale.value === "th" ? "th-TH" : "en-GB", { year: "numeric", month: "short", day: "numeric", timeZone: "UTC" });
}

export function formatMonth(key: string): string {
  const ms = Date.parse(`${key}-01T00:00:00Z`);
  if (Number.isNaN(ms)) return key;
  return new Date(ms).toLocaleDateString(locale.value === "th" ? "th-TH" : "en-GB", { year: "numeric", month: "long", timeZone: "UTC" });
}
