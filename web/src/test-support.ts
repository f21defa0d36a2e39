// Shared set-up for the page's unit tests: a signed-in state and a fake
// shell that answers the commands every screen calls, as the core answered
// them in the recording.
import { Failure, FakeShell, recorded } from "./bridge/fake";
import type { DeepFreezeState } from "./bridge/types";
import { defaultState } from "./state/store";
import { setState } from "./state/store";

export function signedInState(change: Partial<DeepFreezeState["preferences"]> = {}): DeepFreezeState {
  const s = defaultState();
  return {
    ...s,
    preferences: { ...s.preferences, firstRunLanguageChosen: true, ...change },
    consent: {
      version: "1.0",
      userId: "p1",
      acceptedAt: "2026-01-01T00:00:00Z",
      locale: "en",
      appVersion: "1.0.1",
      checkboxes: { aiDisclosure: true, localProcessing: true, externalApiRedaction: true, executionRisks: true, rightsAcknowledged: true },
    },
    profile: { profileId: "p1", displayName: "Ada", authStatus: "signed_in_placeholder", hasLocalCredential: true, linkedAccount: null },
  };
}

// The core answers a save with the state as it stored it: the state sent.
export const savedAsSent = (a: Record<string, unknown>) => a.state;

export function baseShell(): FakeShell {
  return new FakeShell({
    save_deep_freeze_state: savedAsSent,
    sessions_list_active: recorded("sessions_list_active#empty"),
    sessions_list_archive: recorded("sessions_list_archive#empty"),
    sessions_create_meta: recorded("sessions_create_meta"),
    sessions_update_meta: recorded("sessions_update_meta"),
    sessions_append: recorded("sessions_append"),
    seal_audit_event: recorded("seal_audit_event"),
    interaction_log_append: recorded("interaction_log_append"),
    personas_list: recorded("personas_list#none"),
    personas_overrides_read: recorded("personas_overrides_read#none"),
  });
}

export function useSignedIn(change: Partial<DeepFreezeState["preferences"]> = {}): void {
  setState(signedInState(change));
}

export { Failure };
