import { render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { Failure, recorded, settle } from "../../bridge/fake";
import type { KeyManifestEntry } from "../../bridge/types";
import { notices } from "../../state/store";
import { baseShell, useSignedIn } from "../../test-support";
import { AddKey, KeysView } from "./KeysView";

async function addClaudeKey(existing: string[]) {
  useSignedIn();
  notices.value = [];
  const fake = baseShell().on("provider_key_set", recorded("provider_key_set")).on("provider_key_active_set", recorded("provider_key_active_set")).install();
  document.body.innerHTML = '<div id="r"></div>';
  let added = false;
  await act(async () =>
    render(<AddKey provider="claude" first={existing.length === 0} onClose={() => undefined} onAdded={() => (added = true)} />, document.getElementById("r")!),
  );
  const type = (name: string, value: string) => {
    const el = document.querySelector<HTMLInputElement>(`.modal input[name=${name}]`)!;
    el.value = value;
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  await act(async () => (type("keyName", "work"), type("secret", "sk-ant-1")));
  await act(async () =>
    Array.from(document.querySelectorAll<HTMLButtonElement>(".modal .btn-primary"))
      .find((b) => b.textContent === "Add key")!
      .click(),
  );
  await act(async () => settle(10));
  expect(added).toBe(true);
  return fake;
}

describe("adding a key", () => {
  it("makes a provider's first key its active key and says so", async () => {
    const fake = await addClaudeKey([]);
    expect(fake.called("provider_key_active_set")[0].args).toEqual({ request: { profileId: "p1", providerId: "claude", keyName: "work" } });
    expect(notices.value.map((n) => n.title)).toContain("“work” is now the active Claude key.");
  });

  it("leaves the active key alone when the provider has one already", async () => {
    const fake = await addClaudeKey(["old"]);
    expect(fake.called("provider_key_set")).toHaveLength(1);
    expect(fake.called("provider_key_active_set")).toHaveLength(0);
  });
});

// The Keys page over a fake core whose list and keyring change as the page's
// calls change them; `lacking` names the entries whose secret is gone.
async function openKeysPage(lacking: string[] | Failure) {
  useSignedIn();
  const stored = (keyName: string): KeyManifestEntry => ({ ...recorded("provider_key_set"), profileId: "p1", keyName, lastValidationStatus: "unknown" });
  const entries = [stored("work"), stored("old")];
  let missing = lacking;
  const fake = baseShell()
    .on("provider_key_list_status", () => ({ entries: [...entries], activeKeys: [{ profileId: "p1", providerId: "claude", keyName: "work" }] }))
    .on("provider_key_missing_secrets", () => missing)
    .on("provider_defaults_read", recorded("provider_defaults_read#none"))
    .on("provider_key_remove", (a) => {
      const { keyName } = a.request as { keyName: string };
      entries.splice(
        entries.findIndex((e) => e.keyName === keyName),
        1,
      );
      if (Array.isArray(missing)) missing = missing.filter((m) => m !== `claude/${keyName}`);
      return null;
    })
    .on("provider_key_set", (a) => {
      const added = stored((a.request as { keyName: string }).keyName);
      entries.push(added);
      return added;
    })
    .install();
  document.body.innerHTML = '<div id="r"></div>';
  await act(async () => render(<KeysView />, document.getElementById("r")!));
  await act(async () => settle(10));
  return fake;
}

const row = (key: string) => document.querySelector<HTMLElement>(`[data-key="${key}"]`);
const MARK = "Secret missing";
const WHAT_TO_DO = "The keyring no longer holds this key. Remove it here and add it again.";
const button = (within: ParentNode, label: string) => Array.from(within.querySelectorAll<HTMLButtonElement>("button")).find((b) => b.textContent === label)!;

describe("a key whose secret is missing", () => {
  it("is marked, with what to do, and only that key", async () => {
    await openKeysPage(["claude/old"]);
    expect(row("claude/old")!.textContent).toContain(MARK);
    expect(row("claude/old")!.textContent).toContain(WHAT_TO_DO);
    expect(row("claude/work")!.textContent).not.toContain(MARK);
    expect(row("claude/work")!.textContent).not.toContain(WHAT_TO_DO);
  });

  it("is marked nowhere when the keyring cannot say", async () => {
    const fake = await openKeysPage(new Failure("secret_read_failed:SecretLookup:secret is locked"));
    expect(fake.called("provider_key_missing_secrets")[0].args).toEqual({ request: { profileId: "p1" } });
    expect(row("claude/old")).not.toBeNull();
    expect(document.body.textContent).not.toContain(MARK);
    expect(document.querySelector(".error-line")).toBeNull();
  });

  it("goes when the user removes it and adds the key again", async () => {
    const fake = await openKeysPage(["claude/old"]);
    await act(async () => button(row("claude/old")!, "Remove").click());
    await act(async () => button(document.querySelector(".modal")!, "Remove").click());
    await act(async () => settle(10));
    expect(fake.called("provider_key_remove")[0].args).toEqual({ request: { profileId: "p1", providerId: "claude", keyName: "old" } });
    expect(row("claude/old")).toBeNull();

    await act(async () => button(row("claude/work")!.closest(".card")!, "Add key").click());
    const type = (name: string, value: string) => {
      const el = document.querySelector<HTMLInputElement>(`.modal input[name=${name}]`)!;
      el.value = value;
      el.dispatchEvent(new Event("input", { bubbles: true }));
    };
    await act(async () => (type("keyName", "old"), type("secret", "sk-ant-2")));
    await act(async () => button(document.querySelector(".modal")!, "Add key").click());
    await act(async () => settle(10));
    expect(fake.called("provider_key_set")).toHaveLength(1);
    expect(row("claude/old")!.textContent).not.toContain(MARK);
    expect(document.body.textContent).not.toContain(WHAT_TO_DO);
  });
});
