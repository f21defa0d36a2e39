// An audit event as a sentence in the user's language; an event the table
// does not know reads as its identifier, which the detail line shows anyway.
import { en, type MessageKey } from "../../i18n/en";
import { t } from "../../i18n/i18n";

export function eventSentence(eventType: string): string {
  const key = `auditEvent.${eventType.replace(/^audit\./, "")}`;
  return key in en ? t(key as MessageKey) : eventType;
}
