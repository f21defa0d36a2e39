// Shared set-up for the page's unit tests: a signed-in state and a fake
// shell that answers the commands every screen calls.
import { Failure, FakeShell } from "./bridge/fake";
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

export function baseShell(): FakeShell {
  return new FakeShell({
    save_deep_freeze_state: (a: Record<string, unknown>) => a.state,
    sessions_list_active: [],
    sessions_list_archive: [],
    sessions_create_meta: null,
    sessions_update_meta: null,
    sessions_append: null,
    seal_audit_event: { eventType: "x", timestampMs: 1, sealHash: "s".repeat(64), chainPosition: 1 },
    interaction_log_append: null,
    personas_list: [],
    personas_overrides_read: '{"version":1,"overrides":{}}',
  });
}

export function useSignedIn(change: Partial<DeepFreezeState["preferences"]> = {}): void {
  setState(signedInState(change));
}

export { Failure };
