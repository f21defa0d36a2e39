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

  // The engine's PDF viewer draws the document in a frame inside the frame,
  // and the frame hears no load event: the viewer's message lifts the cover.
  it.each([
    ["the viewer inside the frame", true, true],
    ["another window", false, false],
  ])("takes the cover away when the document's text is shown by %s", async (_, fromViewer, lifted) => {
    baseShell().on("get_legal_asset_url", "/legal/terms.pdf").install();
    document.body.innerHTML = '<div id="r"></div>';
    await act(async () => render(<LegalViewer doc={LEGAL_DOCS[0]} onClose={() => undefined} />, document.getElementById("r")!));
    await act(async () => settle(5));
    // The frame's window, and the viewer's window inside it, as the engine nests them.
    const frameWindow = { parent: window };
    Object.defineProperty(document.querySelector("iframe.legal-frame")!, "contentWindow", { value: frameWindow });
    const source = fromViewer ? { parent: frameWindow } : { parent: window };
    const said = Object.assign(new Event("message"), { data: { documentShown: "Terms of use" }, source });
    await act(async () => void window.dispatchEvent(said));
    expect(document.querySelector(".legal-loading") === null).toBe(lifted);
  });
});
