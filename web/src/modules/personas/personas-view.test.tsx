import { render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { settle } from "../../bridge/fake";
import { baseShell, useSignedIn } from "../../test-support";
import { PersonasView } from "./PersonasView";
import { refreshPersonas } from "./model";

describe("a persona file that cannot be read", () => {
  it("is listed as such with where it is, instead of the page saying there is none", async () => {
    useSignedIn();
    const file = "/data/personas/p_mine_0000001.json";
    baseShell()
      .on("personas_list", [
        { path: file, raw: '{"id":"p_mine_0000001","displayName":"Mi' },
        { path: "/data/personas/builtin-overrides.json", raw: '{"version":1,"overrides":{}}' },
      ])
      .install();
    await refreshPersonas();
    document.body.innerHTML = '<div id="r"></div>';
    const root = document.getElementById("r")!;
    await act(async () => render(<PersonasView />, root));
    await act(async () => settle(5));
    const notes = Array.from(root.querySelectorAll("[role=note]")).map((n) => n.textContent);
    expect(notes).toEqual([expect.stringContaining(file)]);
    expect(root.textContent).not.toContain("You have not created a persona yet");
  });
});
