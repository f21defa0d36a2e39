// Every visible string comes from one message table per language; {name}
// in a message is filled from the parameters.
import { signal } from "@preact/signals";
import { en, type MessageKey } from "./en";
import { th } from "./th";

export type Locale = "en" | "th";
export const LOCALES: Array<{ id: Locale; name: string }> = [
  { id: "en", name: "English" },
  { id: "th", name: "ไทย" },
];

const tables: Record<Locale, Record<MessageKey, string>> = { en, th };

export const locale = signal<Locale>("en");

export function setLocale(l: string): void {
  locale.value = l === "th" ? "th" : "en";
  document.documentElement.lang = locale.value;
}

// "{n|day|days}" in a message is the word that the language's plural rules
// pick for the number n.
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
      const n = params[name];
      return typeof n === "number" ? (rules.select(n) === "one" ? one : other) : m;
    })
    .replace(/\{(\w+)\}/g, (m, name: string) => (name in params ? String(params[name]) : m));
}

// A provider's name as people know it ("Claude"), its id when it has none.
export function providerName(id: string): string {
  const key = `provider.${id}` as MessageKey;
  return key in en ? t(key) : id;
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
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return `${formatNumber(v, i === 0 || v >= 100 ? 0 : 1)} ${units[i]}`;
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
