import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { baseShell, useSignedIn } from "../../test-support";
import type { Message } from "../sessions/records";
import { messages, newChat, openSession, refreshSessions } from "../sessions/model";
import { recorded } from "../../bridge/fake";
import { ChatView } from "./ChatView";
import { live } from "../../state/choices";
import { draft, inspectorOpen, liveText, sendQuestion } from "./state";
import { loadRenderer } from "../../ui/markdown";

// Every Markdown render, by the text it renders ("live" for the streaming
// one): each assistant row renders one, so this counts the rows that render.
const rendered = vi.hoisted(() => [] as string[]);
vi.mock("../../ui/markdown", async (importActual) => {
  const actual = await importActual<typeof import("../../ui/markdown")>();
  return {
    ...actual,
    Markdown: (props: Parameters<typeof actual.Markdown>[0]) => {
      rendered.push(props.source ? "live" : (props.text ?? ""));
      return actual.Markdown(props);
    },
  };
});

// The growing answer resizes the list, as it does in the engine: the list
// renders again on every frame of the stream.
const resized: Array<() => void> = [];
class FakeResizeObserver {
  constructor(private readonly cb: () => void) {}
  observe() {
    resized.push(this.cb);
  }
  disconnect() {}
}

function conversation(n: number): Message[] {
  return Array.from({ length: n }, (_, i) => ({
    id: `m_${i}`,
    turnId: `t_${Math.floor(i / 2)}`,
    role: i % 2 === 0 ? "user" : "assistant",
    content: i % 2 === 0 ? `Question ${i}` : `Answer **${i}**\n\n\`\`\`sql\nSELECT ${i};\n\`\`\``,
    createdAt: "2026-01-05T09:00:00Z",
    timestampMs: 1,
    modelName: "alpha:7b",
    personaName: "Counsel",
  }));
}

let root: HTMLElement;
// Loaded as the page loads it, after its first frame: before any row renders.
beforeAll(async () => {
  await loadRenderer();
});
beforeEach(() => {
  vi.stubGlobal("ResizeObserver", FakeResizeObserver);
  document.body.innerHTML = '<div id="r"></div>';
  root = document.getElementById("r")!;
  useSignedIn();
  baseShell().install();
});
afterEach(() => {
  render(null, root);
  vi.unstubAllGlobals();
  messages.value = [];
  live.value = null;
});

// The chat view over a conversation of `count` messages whose last answer is
// streaming in, its text so far "Once".
async function showStreaming(count: number) {
  const list = conversation(count);
  const answer = list[count - 1];
  messages.value = list;
  live.value = { turnId: answer.turnId, sessionId: "s", messageId: answer.id, route: "local", requestId: "r", stage: "streaming", stopRequested: false };
  liveText.value = "Once";
  await act(async () => render(<ChatView />, root));
}

describe("a long conversation while an answer streams", () => {
  it("renders no row per frame: the streaming text reaches its row's document directly", async () => {
    await showStreaming(200);
    // The reader is at the end of the conversation, where the answer grows.
    const scroller = root.querySelector<HTMLElement>(".messages")!;
    await act(async () => {
      scroller.scrollTop = 199 * 140;
      scroller.dispatchEvent(new Event("scroll"));
    });
    const finishedShown = [...root.querySelectorAll(".msg-assistant .markdown")].length - 1;
    expect(finishedShown).toBeGreaterThan(0);
    expect(root.querySelector(".messages")?.textContent).toContain("Once");

    rendered.length = 0;
    let text = "Once";
    for (let i = 0; i < 20; i++) {
      text += ` word${i}`;
      await act(async () => {
        liveText.value = text;
        for (const cb of resized) cb();
      });
    }
    expect(root.querySelector(".messages")?.textContent).toContain("Once word0 word1");
    expect(root.querySelector(".messages")?.textContent).toContain("word19");
    expect(rendered).toEqual([]);
  });
});

describe("an answer awaited", () => {
  it("has its Markdown in the row before the first token, which adds its text there as the dots go", async () => {
    const [question, answer] = conversation(2);
    messages.value = [question, { ...answer, content: "" }];
    live.value = { turnId: answer.turnId, sessionId: "s", messageId: answer.id, route: "local", requestId: "r", stage: "streaming", stopRequested: false };
    liveText.value = "";
    await act(async () => render(<ChatView />, root));
    const row = root.querySelector(".msg-assistant")!;
    const before = row.querySelector(".markdown");
    expect(before).not.toBeNull();
    expect(before!.textContent).toBe("");
    expect(row.querySelector(".typing")).not.toBeNull();
    await act(async () => {
      liveText.value = "Once";
    });
    expect(row.querySelector(".markdown")).toBe(before);
    expect(before!.textContent!.trim()).toBe("Once");
    expect(row.querySelector(".typing")).toBeNull();
    expect(row.querySelector(".caret")).not.toBeNull();
  });
});

describe("the question before an external send", () => {
  it("lists every message that leaves with its count, its placeholders marked, and warns of local ones leaving first", async () => {
    sendQuestion.value = {
      provider: "claude",
      model: "claude-sonnet-4-5",
      system: "",
      messages: [
        { role: "user", content: "Mail [EMAIL_01]" },
        { role: "assistant", content: "Done for [EMAIL_01]." },
        { role: "user", content: "Thanks" },
      ],
      bypass: false,
      placeholders: ["[EMAIL_01]"],
      firstTimeOut: 2,
      documents: 0,
      search: null,
      answer: () => undefined,
    };
    await act(async () => render(<ChatView />, root));
    const items = [...document.querySelectorAll(".send-preview .send-message .send-text")].map((e) => e.textContent);
    expect(items).toEqual(["Mail [EMAIL_01]", "Done for [EMAIL_01].", "Thanks"]);
    expect(document.querySelectorAll(".send-preview mark.placeholder")).toHaveLength(2);
    expect(document.querySelector(".confirm-count")?.textContent).toBe("Messages that leave: 3");
    expect(document.querySelector(".confirm-first")?.textContent).toContain("2 of these messages");
    expect(document.body.textContent).toContain("Placeholders in what leaves: 1.");
    await act(async () => {
      sendQuestion.value = { ...sendQuestion.value!, firstTimeOut: 0 };
    });
    expect(document.querySelector(".confirm-first")).toBeNull();
    sendQuestion.value = null;
  });

  // The system text is shown first, masked like the messages, and counts
  // with them; a prompt's example placeholder is neither marked nor counted;
  // under the bypass nothing was looked for and it says so.
  it.each([
    [
      "a placeholder only in the system text",
      "Use: [1] lease.docx: pay [IBAN_01]",
      false,
      ["[IBAN_01]"],
      ["[IBAN_01]"],
      "Placeholders in what leaves: 1. With 1 passage from your documents.",
      "Personal details are shown as placeholders.",
    ],
    [
      "nothing replaced anywhere",
      "Keep placeholders such as [EMAIL_01]. [1] lease.docx: pay monthly",
      false,
      [],
      [],
      "Nothing needed replacing. With 1 passage from your documents.",
      "Personal details are shown as placeholders.",
    ],
    [
      "a prompt's example beside a replaced value",
      "Keep placeholders such as [EMAIL_01]. [1] lease.docx: write to [EMAIL_02]",
      false,
      ["[EMAIL_02]"],
      ["[EMAIL_02]"],
      "Placeholders in what leaves: 1. With 1 passage from your documents.",
      "Personal details are shown as placeholders.",
    ],
    [
      "the bypass",
      "Keep placeholders such as [EMAIL_01]. [1] lease.docx: pay GB82 WEST 1234 5698 7654 32",
      true,
      [],
      [],
      "With 1 passage from your documents.",
      "The privacy filter is off: nothing is replaced.",
    ],
  ])("shows the system text beside the messages: %s", async (_, system, bypass, placeholders, marked, notes, body) => {
    sendQuestion.value = {
      provider: "claude",
      model: "claude-sonnet-4-5",
      system,
      messages: [{ role: "user", content: "When is it due?" }],
      bypass,
      placeholders,
      firstTimeOut: 0,
      documents: 1,
      search: null,
      answer: () => undefined,
    };
    await act(async () => render(<ChatView />, root));
    const items = [...document.querySelectorAll(".send-preview .send-message")].map((e) => [
      e.querySelector(".send-role")?.textContent,
      e.querySelector(".send-text")?.textContent,
    ]);
    expect(items).toEqual([
      ["Instructions and context", system],
      ["You", "When is it due?"],
    ]);
    expect([...document.querySelectorAll(".send-preview mark.placeholder")].map((e) => e.textContent)).toEqual(marked);
    expect(document.querySelector(".confirm-notes")?.textContent).toBe(notes);
    expect(document.querySelector(".confirm-body")?.textContent).toContain(body);
    sendQuestion.value = null;
  });
});

describe("a failed answer", () => {
  it("says what failed in its row and keeps the developer's code for the turn's details", async () => {
    const [question, answer] = conversation(2);
    const code = "invalid_response · transfer closed with outstanding read data remaining";
    messages.value = [
      question,
      { ...answer, content: "", error: { message: "Claude's answer broke off.", code }, facts: { route: "external", provider: "claude" } },
    ];
    inspectorOpen.value = false;
    await act(async () => render(<ChatView />, root));
    const row = root.querySelector(".msg-assistant")!;
    expect(row.querySelector(".turn-error")?.textContent).toBe("Claude's answer broke off.");
    expect(row.textContent).not.toContain("invalid_response");
    const details = [...row.querySelectorAll<HTMLButtonElement>(".link-btn")].find((b) => b.textContent === "Details")!;
    await act(async () => details.click());
    expect(root.querySelector(".inspector .failure")?.textContent).toBe(`What failedClaude's answer broke off.Code: ${code}`);
    inspectorOpen.value = false;
  });
});

describe("the composer while an answer is still coming", () => {
  it.each(["streaming", "finishing"] as const)("keeps the draft on Enter and its control says why (%s)", async (stage) => {
    const [question, answer] = conversation(2);
    messages.value = [question, answer];
    live.value = { turnId: answer.turnId, sessionId: "s", messageId: answer.id, route: "local", requestId: "r", stage, stopRequested: false };
    draft.value = "";
    await act(async () => render(<ChatView />, root));
    const input = root.querySelector<HTMLTextAreaElement>(".composer-input")!;
    const control = () => root.querySelector(".composer-send")!.textContent;
    expect(control()).toBe("Stop");
    await act(async () => {
      input.value = "And then?";
      input.dispatchEvent(new Event("input", { bubbles: true }));
      input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    });
    expect(control()).toBe("Answer still coming");
    expect(draft.value).toBe("And then?");
    await act(async () => {
      live.value = null;
    });
    expect(control()).toBe("Send");
    draft.value = "";
  });
});

describe("the conversation as a log for assistive technology", () => {
  it("is busy while an answer streams in, so each piece is not announced on its own, and settles when it ends", async () => {
    await showStreaming(4);
    const log = root.querySelector<HTMLElement>(".messages[role=log]")!;
    expect(log.getAttribute("aria-live")).toBe("polite");
    expect(log.getAttribute("aria-busy")).toBe("true");
    await act(async () => {
      live.value = null;
    });
    expect(log.getAttribute("aria-busy")).toBe("false");
  });
});

describe("a chat with a line that could not be read", () => {
  it("shows the lines that read and names the other by its number and file", async () => {
    const id = "s_mj8k2x1a_launchplan0001";
    const [question, answer] = conversation(2);
    const line = (m: Message) => JSON.stringify(m);
    baseShell()
      .on("sessions_list_active", recorded("sessions_list_active#one"))
      .on("sessions_load", [line(question), "", line(answer)])
      .install();
    await refreshSessions();
    await openSession(id);
    await act(async () => render(<ChatView />, root));
    expect(root.querySelector(".messages")?.textContent).toContain("Question 0");
    expect(root.querySelector(".messages")?.textContent).toContain("SELECT 1");
    expect(root.querySelector(".chat-damaged")?.textContent).toBe(
      `Line 2 of this chat could not be read, so it is not shown. The file is kept as it is: sessions/active/${id}.jsonl`,
    );

    await act(async () => newChat());
    expect(root.querySelector(".chat-damaged")).toBeNull();
  });
});
