// The page's error table: what a command's failure tells the user, in words
// of the user's language, and the short code kept for the detail line. The
// core's argument checks are Ormalux's own faults and never reach a notice
// as the decoder wrote them.
import { BridgeError } from "../bridge/core";
import type { MessageKey } from "./en";
import { t } from "./i18n";

// Failures of the call itself rather than of its work: a page and core that
// disagree on an argument, or a command this build lacks.
const CALL_FAULTS: Array<[RegExp, string]> = [
  [/^invalid args `/, "invalid_args"],
  [/^command \S+ missing required key /, "invalid_args"],
  [/^command \S+ expected a value for key /, "invalid_args"],
  [/^Command \S+ not found$/, "not_available"],
];

// Core texts that name a known situation without a code of their own.
const KNOWN_TEXTS: Array<[RegExp, string]> = [
  [/^No audit files found for month /, "no_audit_files"],
  // The desktop's keyring: no session bus, none running, or no answer in time.
  [/Secret Service (did not answer|unavailable)/, "secret_service"],
];

const WORDS: Record<string, MessageKey> = {
  invalid_args: "err.invalidArgs",
  not_available: "err.notAvailable",
  ollama_unreachable: "err.runtimeUnreachable",
  unreachable: "err.runtimeUnreachable",
  network: "err.offline",
  io: "err.io",
  cancelled: "err.cancelled",
  no_audit_files: "err.noAuditFiles",
  secret_service: "err.secretService",
};

// The short machine word of a failure.
export function errorCode(e: unknown): string {
  const text = e instanceof Error ? e.message : String(e);
  for (const [re, code] of [...CALL_FAULTS, ...KNOWN_TEXTS]) if (re.test(text)) return code;
  return e instanceof BridgeError ? e.code : "error";
}

// The words for a failure the table knows; null for one it does not.
export function errorWords(e: unknown): string | null {
  const key = WORDS[errorCode(e)];
  return key ? t(key) : null;
}

// The detail line: the code, and the core's own text where it says more than
// the code and is not the argument decoder's.
export function errorDetail(e: unknown): string {
  const code = errorCode(e);
  const text = e instanceof Error ? e.message : String(e);
  if (CALL_FAULTS.some(([, c]) => c === code) || text === code) return t("common.code", { code });
  return t("common.code", { code: text });
}
