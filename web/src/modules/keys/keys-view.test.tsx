import { render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { recorded, settle } from "../../bridge/fake";
import { notices } from "../../state/store";
import { baseShell, useSignedIn } from "../../test-support";
import { AddKey } from "./KeysView";

async function addClaudeKey(existing: string[]) {
  useSignedIn();
  notices.value = [];
  const fake = baseShell()
    .on("provider_key_set", recorded("provider_key_set"))
    .on("provider_key_active_set", recorded("provider_key_active_set"))
    .install();
  document.body.innerHTML = '<div id="r"></div>';
  let added = false;
  await act(async () => render(<AddKey provider="claude" first={existing.length === 0} onClose={() => undefined} onAdded={() => (added = true)} />, document.getElementById("r")!));
  const type = (name: string, value: string) => {
    const el = document.querySelector<HTMLInputElement>(`.modal input[name=${name}]`)!;
    el.value = value;
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  await act(async () => (type("keyName", "work"), type("secret", "sk-ant-1")));
  await act(async () => Array.from(document.querySelectorAll<HTMLButtonElement>(".modal .btn-primary")).find((b) => b.textContent === "Add key")!.click());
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
