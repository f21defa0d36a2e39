import { describe, expect, it } from "vitest";
import { defaultState } from "../../state/store";
import { activeLayers } from "../chat/pipeline";
import { setLayers, withBypass } from "./model";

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
