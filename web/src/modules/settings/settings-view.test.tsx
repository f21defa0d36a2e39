import { render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { prefs } from "../../state/store";
import { baseShell, useSignedIn } from "../../test-support";
import { SettingsView } from "./SettingsView";

async function show(lockoutTimeout: number, idleLockScreen = true) {
  useSignedIn({ lockoutTimeout, idleLockScreen });
  baseShell().install();
  document.body.innerHTML = '<div id="r"></div>';
  await act(async () => render(<SettingsView />, document.getElementById("r")!));
  const lock = document.querySelector<HTMLSelectElement>('select[aria-label="Lock after"]')!;
  const minutes = () => document.querySelector<HTMLInputElement>('input[type="number"]');
  const idle = () =>
    [...document.querySelectorAll(".switch-row")]
      .find((r) => r.textContent?.startsWith("Lock when idle"))!
      .querySelector<HTMLInputElement>('input[role="switch"]')!;
  return { lock, minutes, idle };
}

const choose = (select: HTMLSelectElement, v: string) =>
  act(async () => {
    select.value = v;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
const flip = (box: HTMLInputElement) => act(async () => box.click());

describe("the lock time-out", () => {
  it.each([
    [1, "1", "1 minute"],
    [30, "30", "30 minutes"],
    [0, "0", "Never"],
  ])("offers %s minutes as a choice", async (stored, choice, words) => {
    const { lock, minutes } = await show(stored);
    expect(lock.value).toBe(choice);
    expect(lock.selectedOptions[0].textContent).toBe(words);
    expect(minutes()).toBeNull();
  });

  it.each([
    [7, "7"],
    [5000, "1440"],
  ])("shows a stored %s as a custom value of %s", async (stored, shown) => {
    const { lock, minutes } = await show(stored);
    expect(lock.value).toBe("custom");
    expect(minutes()!.value).toBe(shown);
  });

  it("takes a custom value from 1 to 1440 and refuses others", async () => {
    const { lock, minutes } = await show(10);
    await choose(lock, "custom");
    const type = async (v: string) =>
      act(async () => {
        minutes()!.value = v;
        minutes()!.dispatchEvent(new Event("change", { bubbles: true }));
      });
    await type("45");
    expect(prefs.value?.lockoutTimeout).toBe(45);
    await type("0");
    expect(prefs.value?.lockoutTimeout).toBe(45);
    expect(minutes()!.value).toBe("45");
    await type("1441");
    expect(prefs.value?.lockoutTimeout).toBe(45);
  });

  it.each([
    ["a stored time-out of never", 0, true, false],
    ["a time-out with the lock on", 10, true, true],
    ["the lock turned off", 10, false, false],
  ])("the idle switch is on only with a time-out: %s", async (_, stored, idleOn, shown) => {
    const { idle, lock } = await show(stored, idleOn);
    expect(idle().checked).toBe(shown);
    expect(lock.disabled).toBe(!shown);
  });

  it("turns the idle switch off when Never is chosen, and on again with a time-out", async () => {
    const { lock, idle } = await show(10);
    await choose(lock, "0");
    expect(idle().checked).toBe(false);
    expect([prefs.value?.idleLockScreen, prefs.value?.lockoutTimeout]).toEqual([false, 0]);
    await flip(idle());
    expect(idle().checked).toBe(true);
    expect(prefs.value?.idleLockScreen).toBe(true);
    expect(prefs.value?.lockoutTimeout).toBeGreaterThan(0);
    expect(lock.value).not.toBe("0");
  });
});
