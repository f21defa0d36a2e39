import { render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { recordedFailure, settle } from "../../bridge/fake";
import { type LockReason, lockReason, phase } from "../../state/store";
import { baseShell, useSignedIn } from "../../test-support";
import { CreateProfile, SignIn } from "./Profile";

async function mount(node: preact.ComponentChild) {
  const last = document.getElementById("r");
  if (last) await act(async () => render(null, last));
  document.body.innerHTML = '<div id="r"></div>';
  await act(async () => render(node, document.getElementById("r")!));
}
const password = () => document.querySelector<HTMLInputElement>('input[name="password"]')!;

describe("the sign-in card", () => {
  it.each<LockReason>(["start", "manual", "idle"])("has the password field focused after %s", async (reason) => {
    useSignedIn();
    lockReason.value = reason;
    phase.value = "locked";
    await mount(<SignIn />);
    expect(document.activeElement).toBe(password());
  });

  it("selects a refused password so that typing replaces it", async () => {
    useSignedIn();
    baseShell().on("verify_local_profile", recordedFailure("verify_local_profile#wrong_password")).install();
    await mount(<SignIn />);
    await act(async () => {
      password().value = "not-it-at-all";
      password().dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => (document.querySelector<HTMLFormElement>("form")!.requestSubmit(), settle(10)));
    expect(document.querySelector(".field-error")!.textContent).toBe("That password does not match this profile.");
    expect(document.activeElement).toBe(password());
    expect([password().selectionStart, password().selectionEnd]).toEqual([0, "not-it-at-all".length]);
  });
});

describe("the profile card", () => {
  it("shows and hides what is typed, and says a forgotten password cannot be recovered", async () => {
    await mount(<CreateProfile />);
    expect(document.activeElement?.getAttribute("name")).toBe("displayName");
    const toggle = password().parentElement!.querySelector("button")!;
    expect([password().type, toggle.getAttribute("aria-label")]).toEqual(["password", "Show the password"]);
    await act(async () => toggle.click());
    expect([password().type, toggle.getAttribute("aria-label")]).toEqual(["text", "Hide the password"]);
    await act(async () => toggle.click());
    expect(password().type).toBe("password");
    expect(document.querySelector(".form-note")!.textContent).toBe("A forgotten password cannot be recovered. Keep it somewhere safe.");
  });
});
