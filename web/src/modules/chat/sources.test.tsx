import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { baseShell, useSignedIn } from "../../test-support";
import type { Message } from "../sessions/records";
import { messages } from "../sessions/model";
import { ChatView } from "./ChatView";
import { passages } from "./state";

class QuietResizeObserver {
  observe() {}
  disconnect() {}
}

function answer(turnId: string, sources: string[]): Message[] {
  const base = { createdAt: "2026-01-05T09:00:00Z", timestampMs: 1, modelName: "alpha:7b", personaName: "Counsel" };
  return [
    { ...base, id: `u_${turnId}`, turnId, role: "user", content: "When does the lease end?" },
    { ...base, id: `a_${turnId}`, turnId, role: "assistant", content: "In March.", facts: { route: "local", ragHits: 2, sources } },
  ];
}

const hit = (docPath: string, text: string, chunkId: string) => ({ chunkId, docId: docPath, docPath, text, distance: 0.1, charStart: 0, charEnd: text.length });

let root: HTMLElement;
beforeEach(() => {
  vi.stubGlobal("ResizeObserver", QuietResizeObserver);
  document.body.innerHTML = '<div id="r"></div>';
  root = document.getElementById("r")!;
  useSignedIn();
  baseShell().install();
});
afterEach(() => {
  render(null, root);
  vi.unstubAllGlobals();
  messages.value = [];
  passages.value = {};
});

describe("an answer's source chips", () => {
  it("open the passages the answer drew on, and close again", async () => {
    messages.value = answer("t1", ["lease.docx", "notes.md"]);
    passages.value = {
      t1: [
        hit("lease.docx", "The lease ends in March.", "c1"),
        hit("notes.md", "Rent is paid monthly.", "c2"),
        hit("lease.docx", "Notice is two months.", "c3"),
      ],
    };
    await act(async () => render(<ChatView />, root));
    const chip = [...root.querySelectorAll<HTMLButtonElement>("button.source")].find((b) => b.textContent === "lease.docx")!;
    expect(chip.getAttribute("aria-expanded")).toBe("false");
    await act(async () => chip.click());
    const shown = [...root.querySelectorAll(".source-passage")].map((p) => p.textContent);
    expect(shown).toEqual(["The lease ends in March.", "Notice is two months."]);
    expect(chip.getAttribute("aria-expanded")).toBe("true");
    await act(async () => chip.click());
    expect(root.querySelectorAll(".source-passage").length).toBe(0);
  });

  it("of a chat from an earlier run are names, not buttons", async () => {
    messages.value = answer("t_old", ["lease.docx"]);
    await act(async () => render(<ChatView />, root));
    expect(root.querySelectorAll("button.source").length).toBe(0);
    expect(root.querySelector(".sources .source")?.textContent).toBe("lease.docx");
  });
});
