import { describe, expect, it } from "vitest";
import { FakeShell, Failure } from "../../bridge/fake";
import { defaultState } from "../../state/store";
import { activeLayers } from "../chat/pipeline";
import { privacyPage, setLayers, withBypass } from "./model";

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

describe("the model cache", () => {
  it("says on its card when the sidecar cannot tell what it holds", async () => {
    new FakeShell({ privacy_filter_sidecar_cache_status: new Failure("sidecar_unavailable") }).install();
    const page = privacyPage();
    await page.loadCache();
    expect(page.note.value).toEqual({ message: "The model cache could not be read.", code: "sidecar_unavailable" });
  });
});
