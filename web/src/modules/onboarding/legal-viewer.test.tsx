import { render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { settle } from "../../bridge/fake";
import { baseShell } from "../../test-support";
import { LEGAL_DOCS, LegalViewer } from "./Onboarding";

describe("the legal document viewer", () => {
  it("says it is opening the document until the frame's document is in", async () => {
    baseShell().on("get_legal_asset_url", "/legal/terms.pdf").install();
    document.body.innerHTML = '<div id="r"></div>';
    await act(async () => render(<LegalViewer doc={LEGAL_DOCS[0]} onClose={() => undefined} />, document.getElementById("r")!));
    const sign = () => document.querySelector(".legal-loading");
    expect(sign()?.textContent).toBe("Opening the document…");
    await act(async () => settle(5));
    const frame = document.querySelector("iframe.legal-frame")!;
    expect(sign()).not.toBeNull();
    await act(async () => void frame.dispatchEvent(new Event("load")));
    expect(sign()).toBeNull();
    expect(document.querySelector(".legal-box")!.getAttribute("aria-busy")).toBe("false");
  });
});
