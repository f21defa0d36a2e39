import { describe, expect, it } from "vitest";
import { t } from "../../i18n/i18n";
import { type LockReason } from "../../state/store";
import type { AuthStatus } from "../../bridge/types";
import { lockStateText } from "./Profile";

describe("the sign-in card's state", () => {
  const cases: Array<[LockReason, AuthStatus, string]> = [
    // A restart after a signed-in session is locked, never "Signed in".
    ["start", "signed_in_placeholder", "Locked"],
    ["manual", "signed_out", "Locked"],
    ["idle", "session_expired", "Locked after a period of inactivity"],
    ["start", "session_expired", "Locked after a period of inactivity"],
    ["start", "signed_out", "Signed out"],
  ];
  it.each(cases)("after %s with the stored status %s reads %s", (reason, status, text) => {
    expect(t(lockStateText(reason, status))).toBe(text);
  });
});
