import { beforeEach, describe, expect, it } from "vitest";
import { Failure } from "../../bridge/fake";
import { baseShell, signedInState } from "../../test-support";
import { notices, phase, setState, state } from "../../state/store";
import { acceptConsent } from "./model";

const ticked = { aiDisclosure: true, localProcessing: true, externalApiRedaction: true, executionRisks: true, rightsAcknowledged: true };

beforeEach(() => {
  notices.value = [];
  const s = signedInState();
  setState({ ...s, consent: null });
  phase.value = "consent";
});

describe("accepting the consent", () => {
  it.each([
    ["is kept and saved once its seal is written", false],
    ["is not kept when the core refuses its seal, and the refusal is shown", true],
  ])("%s", async (_, refused) => {
    const fake = baseShell();
    if (refused) fake.on("seal_audit_event", new Failure("Failed to open audit chain: Read-only file system"));
    fake.install();
    await acceptConsent(ticked);
    expect(fake.called("seal_audit_event")[0].args.request).toMatchObject({ eventType: "audit.consent.accepted" });
    expect(state.value?.consent?.checkboxes ?? null).toEqual(refused ? null : ticked);
    expect(fake.called("save_deep_freeze_state")).toHaveLength(refused ? 0 : 1);
    expect(phase.value === "consent").toBe(refused);
    expect(notices.value.map((n) => n.title)).toEqual(refused ? ["This action could not be sealed in the audit record"] : []);
  });
});
