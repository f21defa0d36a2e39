import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLocale } from "../../i18n/i18n";
import { InjectionAsk } from "./InjectionAsk";
import { askAboutInjection, injectionQuestion } from "./injection";

const focused = () => document.activeElement as HTMLElement;
const press = (k: string) => act(async () => void focused().dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true })));

describe("the question about a flagged message", () => {
  beforeEach(async () => {
    document.body.innerHTML = '<button id="opener">send</button><div id="r"></div>';
    document.getElementById("opener")!.focus();
    injectionQuestion.value = null;
    await act(async () => render(<InjectionAsk />, document.getElementById("r")!));
  });
  afterEach(async () => {
    setLocale("en");
    await act(async () => render(null, document.getElementById("r")!));
  });

  // The answer to come, wrapped: awaiting the question is not awaiting its answer.
  const ask = async () => {
    let asked!: Promise<boolean>;
    await act(async () => void (asked = askAboutInjection({ verdict: "INJECTION_DETECTED", confidence: 0.9731 })));
    return { asked };
  };

  it.each([
    ["en", "The injection guard is 97 % sure of it.", "Don't send"],
    ["th", "ตัวตรวจจับการแทรกคำสั่งมั่นใจ 97 %", "ไม่ส่ง"],
  ] as const)("shows the verdict and its confidence in %s, the focus on not sending", async (locale, verdict, block) => {
    setLocale(locale);
    void ask();
    await act(async () => undefined);
    expect(document.querySelector(".injection-verdict")?.textContent).toBe(verdict);
    expect(focused().textContent).toBe(block);
  });

  it.each([
    ["Don't send", async () => act(async () => focused().click()), false],
    ["Escape", () => press("Escape"), false],
    [
      "Send anyway",
      async () =>
        act(async () => [...document.querySelectorAll<HTMLButtonElement>(".modal-foot button")].find((b) => b.textContent === "Send anyway")!.click()),
      true,
    ],
  ] as const)("%s answers, closes and gives the focus back", async (_, answer, send) => {
    const { asked } = await ask();
    await answer();
    expect(await asked).toBe(send);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(focused().id).toBe("opener");
  });

  it("keeps Tab inside", async () => {
    void ask();
    await act(async () => undefined);
    const buttons = [...document.querySelectorAll<HTMLButtonElement>('[role="dialog"] button')];
    buttons.at(-1)!.focus();
    await press("Tab");
    expect(buttons).toContain(focused());
  });
});
