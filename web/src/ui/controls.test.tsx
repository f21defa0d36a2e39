import { render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it, vi } from "vitest";
import { Button, Confirm, ErrorLine, Menu, Modal } from "./controls";

async function show(node: preact.ComponentChild) {
  const last = document.getElementById("r");
  if (last) await act(async () => render(null, last));
  document.body.innerHTML = '<button id="opener">open</button><div id="r"></div>';
  document.getElementById("opener")!.focus();
  await act(async () => render(node, document.getElementById("r")!));
}
const focused = () => document.activeElement as HTMLElement;
const key = async (el: Element, k: string, init: KeyboardEventInit = {}) =>
  act(async () => void el.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init })));
// As WebKitGTK delivers a real key press it has no name for.
const real = (el: Element, code: string, init: KeyboardEventInit = {}) => key(el, "Unidentified", { code, ...init });

describe("a dialog", () => {
  const noop = () => undefined;
  it.each([
    [
      "its first field",
      <Modal title="Add" onClose={noop} footer={<Button variant="primary">Add</Button>}>
        <input name="first" />
        <input name="second" />
      </Modal>,
      "first",
    ],
    [
      "its main button without a field",
      <Modal title="Note" onClose={noop} footer={<Button variant="primary">OK</Button>}>
        <p>Text</p>
      </Modal>,
      "OK",
    ],
    [
      "Cancel before a dangerous choice",
      <Confirm title="Delete?" body="Gone for good." confirmLabel="Delete" cancelLabel="Cancel" danger onConfirm={noop} onCancel={noop} />,
      "Cancel",
    ],
  ])("puts the focus on %s, never on the ×", async (_, node, expected) => {
    await show(node);
    expect(focused().getAttribute("name") ?? focused().textContent).toBe(expected);
  });

  it("submits on Enter in a field only while its main button is enabled", async () => {
    let added = 0;
    const dialog = (valid: boolean) => (
      <Modal
        title="Add"
        onClose={() => undefined}
        footer={
          <Button variant="primary" disabled={!valid} onClick={() => added++}>
            Add
          </Button>
        }
      >
        <input name="first" />
        <textarea name="notes" />
      </Modal>
    );
    await show(dialog(false));
    await key(focused(), "Enter");
    expect(added).toBe(0);
    await show(dialog(true));
    await key(focused(), "Enter");
    expect(added).toBe(1);
    // A line break in a text area is not a submit.
    await key(document.querySelector("textarea")!, "Enter");
    expect(added).toBe(1);
  });
});

describe("a dialog holding the focus", () => {
  // A window with its title bar, a page with a control behind the dialog,
  // and the dialog's opener.
  async function open(node: preact.ComponentChild) {
    const last = document.getElementById("r");
    if (last) await act(async () => render(null, last));
    document.body.innerHTML = `<div class="app"><header class="titlebar"><button id="close-window">x</button></header>
      <div class="app-body"><nav><button id="opener">open</button></nav><main><input type="checkbox" id="behind" /><div id="r"></div></main></div></div>`;
    document.getElementById("opener")!.focus();
    await act(async () => render(node, document.getElementById("r")!));
  }
  const inert = () => [...document.querySelectorAll("[inert]")].map((e) => e.tagName.toLowerCase() + (e.className ? `.${e.className}` : ""));

  it("leaves nothing behind it reachable while open, and gives the focus back to its opener once closed", async () => {
    await open(
      <Modal title="Add" onClose={() => undefined}>
        <input name="first" />
      </Modal>,
    );
    expect(inert()).toEqual(["nav", "input"]);
    expect(focused().getAttribute("name")).toBe("first");
    await act(async () => render(null, document.getElementById("r")!));
    expect(inert()).toEqual([]);
    expect(focused().id).toBe("opener");
  });

  // Retry opened it, and the Retry button went with the turn it started.
  it("gives the focus to the page's main control when its opener has gone, and names its close button", async () => {
    await open(
      <Modal title="Send?" onClose={() => undefined}>
        <button>Send</button>
      </Modal>,
    );
    document.querySelector("main")!.insertAdjacentHTML("afterbegin", '<textarea id="composer" data-focus-home></textarea>');
    expect(document.querySelector(".modal-head button")!.getAttribute("aria-label")).toBe("Close");
    document.getElementById("opener")!.remove();
    await act(async () => render(null, document.getElementById("r")!));
    expect(focused().id).toBe("composer");
  });

  it.each([
    ["a named Escape in its field", (el: Element) => key(el, "Escape")],
    ["a real Escape in its field", (el: Element) => real(el, "Escape")],
    ["a real Escape on its close button", () => real(document.querySelector(".modal-head button")!, "Escape")],
  ])("closes on %s", async (_, press) => {
    let closed = 0;
    await open(
      <Modal title="Add" onClose={() => closed++}>
        <input name="first" />
      </Modal>,
    );
    await press(focused());
    expect(closed).toBe(1);
  });

  it("closes alone when it is open over another", async () => {
    const closed: string[] = [];
    await open(
      <Modal title="Outer" onClose={() => closed.push("outer")}>
        <Modal title="Inner" onClose={() => closed.push("inner")}>
          <input name="inner" />
        </Modal>
      </Modal>,
    );
    await real(document.querySelector("input[name=inner]")!, "Escape");
    expect(closed).toEqual(["inner"]);
  });

  it.each([
    ["the document's viewer inside its frame", true, 1],
    ["another window", false, 0],
  ])("closes on an Escape pressed in %s", async (_, fromFrame, closes) => {
    let closed = 0;
    await open(
      <Modal title="Terms" onClose={() => closed++}>
        <iframe class="legal-frame" />
      </Modal>,
    );
    const frameWindow = { parent: window };
    Object.defineProperty(document.querySelector("iframe")!, "contentWindow", { value: frameWindow });
    const source = fromFrame ? { parent: frameWindow } : { parent: window };
    await act(async () => void window.dispatchEvent(Object.assign(new Event("message"), { data: { frameKey: "Escape" }, source })));
    expect(closed).toBe(closes);
  });
});

describe("a menu", () => {
  it("gives the focus back to its opener when an item is chosen, before the item acts", async () => {
    let focusedWhenActing = "";
    await show(
      <Menu onClose={() => undefined}>
        <button role="menuitem" onClick={() => (focusedWhenActing = focused().id)}>
          Delete
        </button>
      </Menu>,
    );
    await act(async () => focused().click());
    expect(focusedWhenActing).toBe("opener");
  });

  // Placed in the window, so that a list which scrolls (the chats in a small
  // window) never cuts it off: the last chat's menu opened downwards would
  // lie below the window's foot, one right of its opener past the edge.
  const rect = (left: number, top: number, width = 200, height = 200) => ({ left, top, width, height, right: left + width, bottom: top + height }) as DOMRect;
  it.each([
    ["within the window stays where it opens", rect(50, 100), rect(40, 60, 300, 36), ["100px", "50px"]],
    ["past the window's foot opens above its opener", rect(50, 700), rect(40, 660, 300, 36), ["456px", "50px"]],
    ["past the right edge moves in from it", rect(900, 100), rect(880, 60, 100, 36), ["100px", "820px"]],
    ["taller than the room above keeps its top in the window", rect(50, 700), rect(40, 100, 300, 36), ["4px", "50px"]],
    ["from an anchor below the window's foot ends at the foot", rect(50, 800), rect(40, 780, 300, 36), ["564px", "50px"]],
  ])("%s", async (_, menu, anchor, [top, left]) => {
    const box = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("menu") ? menu : anchor;
    });
    try {
      await show(
        <Menu onClose={() => undefined}>
          <button role="menuitem">Delete</button>
        </Menu>,
      );
    } finally {
      box.mockRestore();
    }
    const { position, top: at, left: from } = document.querySelector<HTMLElement>(".menu")!.style;
    expect([position, at, from]).toEqual(["fixed", top, left]);
  });

  it("closes when what it opened from scrolls, not when its own items or another list do", async () => {
    let open = true;
    await show(
      <Menu onClose={() => (open = false)}>
        <button role="menuitem">One</button>
      </Menu>,
    );
    const other = document.body.appendChild(document.createElement("div"));
    for (const target of [document.querySelector(".menu")!, other]) {
      await act(async () => void target.dispatchEvent(new Event("scroll")));
      expect(open).toBe(true);
    }
    other.remove();
    await act(async () => void document.body.dispatchEvent(new Event("scroll")));
    expect(open).toBe(false);
  });

  it("closes on a real Shift+Tab", async () => {
    let open = true;
    await show(
      <Menu onClose={() => (open = false)}>
        <button role="menuitem">One</button>
      </Menu>,
    );
    await real(focused(), "Tab", { shiftKey: true });
    expect(open).toBe(false);
  });

  it("takes the focus, moves with the arrows, Home and End, and closes on Escape back to its opener", async () => {
    let open = true;
    await show(
      <Menu onClose={() => (open = false)}>
        <button role="menuitem">One</button>
        <button role="menuitem" disabled>
          Off
        </button>
        <button role="menuitem">Two</button>
        <button role="menuitem">Three</button>
      </Menu>,
    );
    const steps: Array<[string, string]> = [
      ["ArrowDown", "Two"],
      ["ArrowDown", "Three"],
      ["ArrowDown", "One"],
      ["ArrowUp", "Three"],
      ["Home", "One"],
      ["End", "Three"],
    ];
    expect(focused().textContent).toBe("One");
    for (const [k, item] of steps) {
      await key(focused(), k);
      expect(focused().textContent, k).toBe(item);
    }
    await key(focused(), "Escape");
    expect(open).toBe(false);
    expect(focused().id).toBe("opener");
  });
});

describe("an error line", () => {
  it("says the sentence and keeps the developer's code folded in its details", async () => {
    await show(<ErrorLine message="Could not check for updates." code="The release manifest could not be fetched: Empty reply from server" />);
    const line = document.querySelector(".error-line")!;
    expect(line.querySelector(":scope > div > div")!.textContent).toBe("Could not check for updates.");
    const details = line.querySelector("details")!;
    expect(details.open).toBe(false);
    expect(details.querySelector("summary")!.textContent).toBe("Details");
    expect(details.querySelector(".error-code")!.textContent).toContain("Empty reply from server");
  });

  it("has no details without a code", async () => {
    await show(<ErrorLine message="Gone." />);
    expect(document.querySelector(".error-line details")).toBeNull();
  });
});
