import { beforeEach, describe, expect, it } from "vitest";
import { FakeShell, Failure, settle } from "../../bridge/fake";
import { savedAsSent, useSignedIn } from "../../test-support";
import { render } from "preact";
import { setLocale } from "../../i18n/i18n";
import { checkUpdate, downloadUpdate, installUpdate, update } from "./model";
import { UpdatesCard } from "./Updates";

const FOUND = { version: "1.0.2", currentVersion: "1.0.1", notes: "Faster start-up.", date: "2026-12-01T00:00:00Z" };

beforeEach(() => {
  useSignedIn();
  update.value = { step: "idle", info: null, done: 0, total: null, error: null };
});

describe("an update", () => {
  it("is checked, downloaded with the shell's progress events and installed", async () => {
    const fake = new FakeShell({ "plugin:updater|check": FOUND, "plugin:updater|install": null, save_deep_freeze_state: savedAsSent }).install();
    let finish: (v: unknown) => void = () => undefined;
    fake.on("plugin:updater|download", () => new Promise((r) => (finish = r)));
    await checkUpdate();
    expect(update.value).toMatchObject({ step: "available", info: FOUND });

    const running = downloadUpdate();
    await settle();
    expect(fake.called("plugin:event|listen")[0].args.event).toBe("updater://download-progress");
    fake.emit("updater://download-progress", { downloaded: 1048576, total: 4194304 });
    expect(update.value).toMatchObject({ step: "downloading", done: 1048576, total: 4194304 });
    // A size the server did not announce stays unknown.
    fake.emit("updater://download-progress", { downloaded: 2097152, total: null });
    expect(update.value).toMatchObject({ done: 2097152, total: null });
    finish(null);
    await running;
    expect(update.value.step).toBe("ready");

    await installUpdate();
    expect(update.value.step).toBe("installed");
    expect(fake.commands().filter((c) => c.startsWith("plugin:updater"))).toEqual([
      "plugin:updater|check",
      "plugin:updater|download",
      "plugin:updater|install",
    ]);
    // The page sends nothing that could change where the update comes from.
    for (const c of fake.calls.filter((x) => x.cmd.startsWith("plugin:updater"))) expect(c.args).toEqual({});
  });

  const failures: Array<[string, () => Promise<void>, string, string]> = [
    ["check", checkUpdate, "the release manifest address is not https", "updates.why.insecure"],
    ["check", checkUpdate, "the release manifest could not be fetched: connect: Network is unreachable", "updates.why.offline"],
    ["download", downloadUpdate, "signature: does not match the downloaded bytes", "updates.why.signature"],
    ["install", installUpdate, "this copy of the program was not installed; it cannot update itself", "updates.why.notInstalled"],
  ];
  it.each(failures)("a failed %s says why in words: %s", async (op, run, why, reason) => {
    new FakeShell({ [`plugin:updater|${op}`]: new Failure(why) }).install();
    await run();
    expect(update.value).toMatchObject({ step: "failed", error: { op, reason, code: why } });
  });

  it("an offline check reads as such in Thai too, with a Try again", async () => {
    new FakeShell({ "plugin:updater|check": new Failure("the release manifest could not be fetched: connect: Network is unreachable") }).install();
    await checkUpdate();
    const root = document.createElement("div");
    setLocale("th");
    render(<UpdatesCard />, root);
    expect(root.textContent).toContain("ตรวจหาการอัปเดตไม่ได้");
    expect(root.textContent).toContain("ลองอีกครั้ง");
    setLocale("en");
    render(<UpdatesCard />, root);
    expect(root.querySelector(".error-line")!.textContent).toMatch(/^Could not check for updates\. The update service could not be reached/);
    expect(root.textContent).toContain("Try again");
  });

  it("no newer version is said so", async () => {
    new FakeShell({ "plugin:updater|check": null, save_deep_freeze_state: savedAsSent }).install();
    await checkUpdate();
    expect(update.value.step).toBe("none");
  });
});
