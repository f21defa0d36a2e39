// What a failed turn or command tells the user, in words, with the code kept
// for the detail line.
import { BridgeError } from "../../bridge/core";
import type { AdapterError } from "../../bridge/types";
import type { MessageKey } from "../../i18n/en";
import { errorCode } from "../../i18n/errors";
import { providerName, t } from "../../i18n/i18n";

const LOCAL_STREAM: Record<string, MessageKey> = {
  unreachable: "err.runtimeUnreachable",
  timeout: "err.runtimeTimeout",
  http_status: "err.runtimeRefused",
  invalid_response: "err.runtimeInvalid",
  route_blocked: "err.routeBlocked",
};

const ADAPTER: Record<AdapterError["kind"], MessageKey> = {
  key_invalid: "err.keyInvalid",
  query_invalid: "err.queryInvalid",
  rate_limited: "err.rateLimited",
  quota_exhausted: "err.quotaExhausted",
  transient: "err.transient",
  network: "err.network",
  wire_format: "err.wireFormat",
  not_configured: "err.notConfigured",
};

// What the runtime's reader says when the answer itself was unreadable (a
// line that is no JSON, one over the cap); any other failure of a stream
// that had begun to answer is the runtime going away.
const UNREADABLE = /^(json parse|buffer overflow)/;

// `answering`: tokens had arrived before the failure.
export function localStreamError(code: string, message: string, answering = false): { message: string; code: string } {
  const stoppedAnswering = answering && (code === "timeout" || code === "unreachable" || (code === "invalid_response" && !UNREADABLE.test(message)));
  const key = stoppedAnswering ? "err.runtimeStopped" : LOCAL_STREAM[code];
  return { message: key ? t(key) : t("err.turnFailed"), code: message ? `${code} · ${message}` : code };
}

export function adapterError(e: AdapterError): { message: string; code: string } {
  const key = ADAPTER[e.kind] ?? "err.turnFailed";
  const provider = providerName(e.provider_id);
  const extra = "detail" in e && e.detail ? ` · ${e.detail}` : "http_status" in e ? ` · HTTP ${e.http_status}` : "";
  return { message: t(key, { provider }), code: `${e.kind}${extra}` };
}

// Any error of a step of the turn.
export function turnError(step: MessageKey, e: unknown): { message: string; code: string } {
  if (e instanceof BridgeError) {
    if (e.error.form === "adapter") return adapterError(e.error.error);
    const code = errorCode(e);
    if (code === "not_available") return { message: t("err.notAvailable"), code: e.message };
    if (code === "secret_service") return { message: t("err.secretService"), code: e.message };
    // the argument decoder's text is Ormalux's own fault, not the user's reading
    if (code === "invalid_args") return { message: t(step), code };
    return { message: t(step), code: e.message };
  }
  return { message: t(step), code: e instanceof Error ? e.message : String(e) };
}
