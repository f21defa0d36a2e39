import { describe, expect, it } from "vitest";
import { FakeShell, Failure } from "../../bridge/fake";
import { defaultState, notices, prefs } from "../../state/store";
import { baseShell, useSignedIn } from "../../test-support";
import { activeLayers } from "../chat/pipeline";
import { privacyPage, setBypass, setLayers, withBypass } from "./model";

describe("bypass switches", () => {
  const pf = defaultState().preferences.privacyFilter;
  it("turn on with an expiry of the chosen days and off without one", () => {
    const on = withBypass(pf, "pii", true, 7, 1000);
    expect(on).toMatchObject({ piiBypassEnabled: true, piiBypassExpiresAt: 1000 + 7 * 86400000, piiBypassDurationDays: 7, confirmBypassEnabled: false });
    const off = withBypass(on, "pii", false, 7, 2000);
    expect(off).toMatchObject({ piiBypassEnabled: false, piiBypassExpiresAt: null, piiBypassDurationDays: null });
    expect(withBypass(pf, "confirm", true, 1, 0)).toMatchObject({ confirmBypassEnabled: true, confirmBypassExpiresAt: 86400000, piiBypassEnabled: false });
  });
});

describe("a bypass whose seal the core refuses", () => {
  // The core's answer when the audit folder cannot be written.
  const refused = new Failure("Failed to create audit directory: Permission denied");
  const cases: Array<[string, boolean, boolean, boolean, boolean]> = [
    // name, on before, turned on, seal refused, on after
    ["opens once its seal is written", false, true, false, true],
    ["stays shut when the seal of its opening is refused", false, true, true, false],
    ["closes even when the seal of its closing is refused", true, false, true, false],
  ];
  it.each(cases)("%s", async (_, before, turnOn, sealRefused, after) => {
    const start = withBypass(defaultState().preferences.privacyFilter, "pii", before, 1);
    useSignedIn({ privacyFilter: start });
    notices.value = [];
    const fake = baseShell();
    if (sealRefused) fake.on("seal_audit_event", refused);
    fake.install();
    const kept = await setBypass(start, "pii", turnOn, 1);
    expect(kept).toBe(turnOn === after);
    expect(prefs.value?.privacyFilter.piiBypassEnabled).toBe(after);
    const sealed = fake.called("seal_audit_event")[0].args.request as { eventType: string; riskTier: string };
    expect(sealed).toMatchObject({ eventType: `audit.privacy_filter.pii_bypass_${turnOn ? "on" : "off"}`, riskTier: turnOn ? "high" : "low" });
    // A refused seal is shown, in words and with the core's reason.
    expect(notices.value.map((n) => [n.tone, n.title, n.detail])).toEqual(
      sealRefused ? [["error", "This action could not be sealed in the audit record", "Code: Failed to create audit directory: Permission denied"]] : [],
    );
  });
});

describe("layers", () => {
  it("always keep the global layer", () => {
    localStorage.clear();
    expect(activeLayers()).toEqual(["global"]);
    setLayers(["country:TH"]);
    expect(activeLayers()).toEqual(["global", "country:TH"]);
    localStorage.setItem("ormalux.privacy.layers", "not json");
    expect(activeLayers()).toEqual(["global"]);
  });
});

describe("the model cache", () => {
  it("says on its card when the sidecar cannot tell what it holds", async () => {
    new FakeShell({ privacy_filter_sidecar_cache_status: new Failure("sidecar_unavailable") }).install();
    const page = privacyPage();
    await page.loadCache();
    expect(page.note.value).toEqual({ message: "The model cache could not be read.", code: "sidecar_unavailable" });
  });
});
