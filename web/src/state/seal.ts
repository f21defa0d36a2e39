// The page's own audit events: the payload is hashed here and only its hash
// goes into the chain.
import { vault } from "../bridge/commands";
import type { SealReceipt } from "../bridge/types";
import { t } from "../i18n/i18n";
import { profileId, reportError } from "./store";

export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
}

// A seal the core refuses is shown: a seal never written leaves the chain
// valid, so no later check can reveal the gap. The answer is null then; a
// caller whose change must not stand unsealed undoes it or never makes it.
export async function seal(
  eventType: string,
  payload: Record<string, unknown>,
  riskTier: "low" | "medium" | "high" = "low",
  approved = true,
): Promise<SealReceipt | null> {
  try {
    const payloadHash = await sha256Hex(JSON.stringify(payload));
    return await vault.seal({ eventType, profileId: profileId.value, payloadHash, riskTier, approved });
  } catch (e) {
    reportError(t("audit.sealRefused"), e);
    return null;
  }
}
