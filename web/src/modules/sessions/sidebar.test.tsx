import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeEach, describe, expect, it } from "vitest";
import { recorded, settle } from "../../bridge/fake";
import { baseShell, useSignedIn } from "../../test-support";
import { Sidebar } from "./Sidebar";
import { activeList, archiveList, currentId, listView, messages, refreshSessions } from "./model";

// A chat as the core lists it, with the meta text the page wrote for it.
const [listed] = recorded("sessions_list_active#one");
const entry = (id: string, title: string, updatedAt: number, archived = false) => ({
  ...listed,
  id,
  metaRaw: JSON.stringify({
    ...JSON.parse(listed.metaRaw),
    id,
    title,
    createdAt: 1,
    updatedAt,
    messageCount: 2,
    archived,
    archivedAt: archived ? updatedAt : null,
  }),
});

let root: HTMLElement;
beforeEach(() => {
  document.body.innerHTML = '<div id="r"></div>';
  root = document.getElementById("r")!;
  listView.value = "active";
  useSignedIn();
});

async function mount() {
  await act(async () => render(<Sidebar />, root));
}

const titles = () => Array.from(root.querySelectorAll(".session-title")).map((e) => e.textContent);

describe("the session list", () => {
  it("shows the active chats newest first and the archive on its tab", async () => {
    const fake = baseShell();
    fake.on("sessions_list_active", [entry("s_old_00000001", "Old", 1), entry("s_new_00000002", "New", 9), entry("s_mid_00000003", "Mid", 5)]);
    fake.on("sessions_list_archive", [entry("s_arc_00000004", "Kept", 3, true)]);
    fake.install();
    await refreshSessions();
    await mount();
    expect(titles()).toEqual(["New", "Mid", "Old"]);
    await act(async () => root.querySelectorAll<HTMLButtonElement>(".segmented button")[1].click());
    expect(titles()).toEqual(["Kept"]);
  });

  // A question asked twice is one question with one answer on screen.
  it("counts the open chat's messages on screen, a turn not yet saved included", async () => {
    const fake = baseShell();
    fake.on("sessions_list_active", [entry("s_open_0000001", "Open", 2), entry("s_other_000002", "Other", 1)]);
    fake.install();
    await refreshSessions();
    currentId.value = "s_open_0000001";
    const line = (turnId: string, role: "user" | "assistant", redoOf?: string) =>
      ({ id: `${turnId}-${role}`, turnId, role, content: "words", ...(redoOf ? { redoOf } : {}) }) as (typeof messages.value)[number];
    messages.value = [
      line("t1", "user"),
      line("t1", "assistant"),
      line("t2", "user", "t1"),
      line("t2", "assistant"),
      line("t3", "user"),
      line("t3", "assistant"),
    ];
    await mount();
    const metas = Array.from(root.querySelectorAll(".session-meta")).map((e) => e.textContent);
    expect(metas[0]).toContain("4 messages");
    expect(metas[1]).toContain("2 messages");
    currentId.value = null;
    messages.value = [];
  });

  it("says which chat could not be read and where its files are, and lists the others", async () => {
    const fake = baseShell();
    fake.on("sessions_list_active", [entry("s_good_0000001", "Good", 2), { id: "s_bad_00000002", metaRaw: "garbage{" }]);
    fake.on("sessions_list_archive", [{ id: "s_arcbad_00003", metaRaw: "\ufffd" }]);
    fake.install();
    await refreshSessions();
    await mount();
    expect(titles()).toEqual(["Good"]);
    const notes = () => Array.from(root.querySelectorAll(".sidebar-damaged")).map((e) => e.textContent);
    expect(notes()).toEqual([expect.stringContaining("sessions/active/s_bad_00000002.meta.json, s_bad_00000002.jsonl")]);
    await act(async () => root.querySelectorAll<HTMLButtonElement>(".segmented button")[1].click());
    expect(notes()).toEqual([expect.stringContaining("sessions/archive/s_arcbad_00003.meta.json")]);
    expect(fake.called("sessions_delete")).toHaveLength(0);
  });

  it("deletes only after the confirmation, from the right scope", async () => {
    const fake = baseShell();
    fake.on("sessions_list_active", [entry("s_one_00000001", "One", 1)]);
    fake.on("sessions_delete", recorded("sessions_delete"));
    fake.install();
    await refreshSessions();
    await mount();
    await act(async () => root.querySelector<HTMLButtonElement>(".session-more")!.click());
    await act(async () =>
      Array.from(root.querySelectorAll<HTMLButtonElement>(".session-menu button"))
        .find((b) => b.textContent?.includes("Delete"))!
        .click(),
    );
    expect(fake.called("sessions_delete")).toHaveLength(0);
    expect(document.querySelector(".modal")?.textContent).toContain("cannot be undone");
    await act(async () => document.querySelector<HTMLButtonElement>(".modal .btn-danger")!.click());
    await settle();
    expect(fake.called("sessions_delete")[0].args).toEqual({ id: "s_one_00000001", scope: "active" });
    expect(activeList.value).toEqual([]);
    expect(archiveList.value).toEqual([]);
  });

  // Where the focus is once the list has drawn what a change left.
  const focused = async () => {
    await settle();
    await act(async () => new Promise<void>((r) => setTimeout(r, 0)));
    const row = document.activeElement?.closest("[data-session]")?.getAttribute("data-session");
    return row ?? document.activeElement?.className ?? null;
  };
  const choose = async (label: string, row = 0) => {
    await act(async () => root.querySelectorAll<HTMLButtonElement>(".session-more")[row].click());
    await act(async () =>
      Array.from(root.querySelectorAll<HTMLButtonElement>(".session-menu button"))
        .find((b) => b.textContent?.includes(label))!
        .click(),
    );
  };

  it.each([
    ["the chat after it", 1, "s_c_0000000003"],
    ["the chat before it, after the last one", 2, "s_b_0000000002"],
  ])("after a delete puts the focus on %s", async (_, row, expected) => {
    const fake = baseShell();
    fake.on("sessions_list_active", [entry("s_a_0000000001", "A", 3), entry("s_b_0000000002", "B", 2), entry("s_c_0000000003", "C", 1)]);
    fake.on("sessions_delete", recorded("sessions_delete"));
    fake.install();
    await refreshSessions();
    await mount();
    await choose("Delete", row);
    await act(async () => document.querySelector<HTMLButtonElement>(".modal .btn-danger")!.click());
    expect(await focused()).toBe(expected);
  });

  it.each([
    // Saved, the chat is the newest and its row moves to the top.
    ["Enter saves the title", "Enter", ["Renamed", "A", "C"]],
    ["Escape keeps the old one", "Escape", ["A", "B", "C"]],
  ])("in a rename, %s and gives the focus back to the row", async (_, key, shown) => {
    const fake = baseShell();
    fake.on("sessions_list_active", [entry("s_a_0000000001", "A", 3), entry("s_b_0000000002", "B", 2), entry("s_c_0000000003", "C", 1)]);
    // The core answers after the page has drawn the row again, as it does.
    const later = () => new Promise((r) => setTimeout(r, 0));
    fake.on("sessions_update_meta", async () => (await later(), await later(), recorded("sessions_update_meta")));
    fake.install();
    await refreshSessions();
    await mount();
    await choose("Rename", 1);
    const input = root.querySelector<HTMLInputElement>(".session-rename input")!;
    await act(async () => {
      input.value = "Renamed";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => {
      if (key === "Enter") input.form!.requestSubmit();
      else input.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
    });
    expect(await focused()).toBe("s_b_0000000002");
    expect(titles()).toEqual(shown);
    expect(fake.called("sessions_update_meta")).toHaveLength(key === "Enter" ? 1 : 0);
  });
});
