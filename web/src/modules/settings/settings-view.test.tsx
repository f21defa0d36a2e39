import { render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { prefs } from "../../state/store";
import { baseShell, useSignedIn } from "../../test-support";
import { SettingsView } from "./SettingsView";

async function show(lockoutTimeout: number) {
  useSignedIn({ lockoutTimeout });
  baseShell().install();
  document.body.innerHTML = '<div id="r"></div>';
  await act(async () => render(<SettingsView />, document.getElementById("r")!));
  const lock = document.querySelector<HTMLSelectElement>('select[aria-label="Lock after"]')!;
  const minutes = () => document.querySelector<HTMLInputElement>('input[type="number"]');
  return { lock, minutes };
}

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
    await act(async () => {
      lock.value = "custom";
      lock.dispatchEvent(new Event("change", { bubbles: true }));
    });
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
});
