// The sign-in and sign-out that move between the lock and the workbench.
import { workspace } from "../bridge/commands";
import { ignoreFailure } from "../bridge/ignore-failure";
import type { DeepFreezeState } from "../bridge/types";
import { phaseFor } from "./phase-of";
import { lockReason, notices, phase, setState, state } from "./store";

// The profile's status word as the core saved it after a sign-in change.
export async function signedIn(next: DeepFreezeState): Promise<void> {
  const cur = state.value;
  setState(cur ? { ...next, preferences: cur.preferences, consent: next.consent ?? cur.consent } : next);
  phase.value = phaseFor(state.value!, true);
}

export async function signOut(status: "signed_out" | "session_expired" = "signed_out"): Promise<void> {
  const cur = state.value;
  if (!cur) return;
  const next = { ...cur, profile: { ...cur.profile, authStatus: status } };
  setState(next);
  lockReason.value = status === "session_expired" ? "idle" : "manual";
  // The lock shows nothing of what the session did, its notices included.
  notices.value = [];
  phase.value = "locked";
  await workspace.save(next).catch(ignoreFailure("the lock is shown already, and a new start asks for the password whatever the file says"));
}
