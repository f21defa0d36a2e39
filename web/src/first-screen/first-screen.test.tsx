import { render } from "preact";
import { type Signal, useSignal } from "@preact/signals";
import { describe, expect, it } from "vitest";
import { signedInState } from "../test-support";
import { renderOver } from "./attach";
import { NAME_MARK, fillName, templateFor } from "./first-screen";

describe("the first screen's template", () => {
  const s = signedInState();
  const prefs = s.preferences;
  it.each([
    ["a first start", { ...s, preferences: { ...prefs, firstRunLanguageChosen: false } }, "first-language-en"],
    ["a first start in Thai", { ...s, preferences: { ...prefs, firstRunLanguageChosen: false, locale: "th" } }, "first-language-th"],
    ["a language no table has", { ...s, preferences: { ...prefs, firstRunLanguageChosen: false, locale: "xx" } }, "first-language-en"],
    ["a profile signed out", { ...s, profile: { ...s.profile, authStatus: "signed_out" as const } }, "first-locked-en-signed_out"],
    [
      "a session that expired, in Thai",
      { ...s, preferences: { ...prefs, locale: "th" }, profile: { ...s.profile, authStatus: "session_expired" as const } },
      "first-locked-th-session_expired",
    ],
    ["consent still to give", { ...s, consent: null }, null],
    ["no profile yet", { ...s, profile: { ...s.profile, hasLocalCredential: false } }, null],
  ])("for %s", (_, state, id) => {
    expect(templateFor(state)).toBe(id);
  });
});

describe("the profile's name in a first screen", () => {
  const screen = (name: string) => {
    const root = document.createElement("div");
    root.innerHTML = `<div class="avatar-large">${NAME_MARK.slice(0, 1)}</div><h1>Welcome back, ${NAME_MARK}</h1>`;
    fillName(root, name);
    return root;
  };
  it.each([
    ["a name", "ada Lovelace", "A", "Welcome back, ada Lovelace"],
    ["markup, as text", "<img src=x onerror=alert(1)>", "<", "Welcome back, <img src=x onerror=alert(1)>"],
    ["no name", "", "?", "Welcome back, "],
    ["the marks' own characters", `\uE000${NAME_MARK}`, "\uE000", `Welcome back, \uE000${NAME_MARK}`],
  ])("puts %s in as text", (_, name, letter, heading) => {
    const root = screen(name);
    expect(root.querySelector(".avatar-large")!.textContent).toBe(letter);
    expect(root.querySelector("h1")!.textContent).toBe(heading);
    expect(root.querySelector("img")).toBeNull();
  });
});

describe("the page's render over the painted first screen", () => {
  let typed: Signal<string> | null = null;
  function Form() {
    const value = useSignal("");
    typed = value;
    return (
      <form>
        <input name="password" value={value.value} onInput={(e) => (value.value = e.currentTarget.value)} />
        <button type="submit">Go</button>
      </form>
    );
  }

  it("keeps what was typed into the painted form, and its focus, in the page's own", () => {
    const app = document.createElement("div");
    document.body.append(app);
    app.innerHTML = `<form><input name="password"><button type="submit">Go</button></form>`;
    const painted = app.querySelector("input")!;
    painted.value = "typed early";
    painted.focus();
    renderOver(app, () => render(<Form />, app));
    const input = app.querySelector("input")!;
    expect(input).not.toBe(painted);
    expect(input.value).toBe("typed early");
    expect(document.activeElement).toBe(input);
    expect(typed!.value).toBe("typed early");
    render(null, app);
    app.remove();
  });
});
