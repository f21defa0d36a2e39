// The page's own audit events: the payload is hashed here and only its hash
// goes into the chain.
import { vault } from "../bridge/commands";
import type { SealReceipt } from "../bridge/types";
import { profileId } from "./store";

export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
}

export async function seal(
  eventType: string,
  payload: Record<string, unknown>,
  riskTier: "low" | "medium" | "high" = "low",
  approved = true,
): Promise<SealReceipt | null> {
  try {
    const payloadHash = await sha256Hex(JSON.stringify(payload));
    return await vault.seal({ eventType, profileId: profileId.value, payloadHash, riskTier, approved });
  } catch {
    // A failed seal does not stop what the user did; the chain check shows gaps.
    return null;
  }
}
