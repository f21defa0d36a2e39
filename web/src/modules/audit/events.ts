// An audit event as a sentence in the user's language; an event the table
// does not know reads as its identifier, which the detail line shows anyway.
import { en, type MessageKey } from "../../i18n/en";
import { providerName, t } from "../../i18n/i18n";

export function eventSentence(eventType: string): string {
  const key = `auditEvent.${eventType.replace(/^audit\./, "")}`;
  return key in en ? t(key as MessageKey) : eventType;
}

// Where a chat turn went, in words: read from the event itself (a local
// answer's events) or from the seal's metadata (a turn through the privacy
// filter, a failed external send). Null for an event that is no chat turn.
export function turnRoute(eventType: string, payload: Record<string, unknown> | undefined): string | null {
  if (eventType.startsWith("audit.inference.")) return t("audit.route.local");
  const to = payload?.routeDestination ?? (payload?.pipeline_stage === "external_chat" ? payload.provider : undefined);
  if (typeof to !== "string") return null;
  return to === "local" ? t("audit.route.local") : t("audit.route.external", { provider: providerName(to) });
}
