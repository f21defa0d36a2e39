import { render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { recorded, recordedEvents, settle } from "../../bridge/fake";
import { baseShell, useSignedIn } from "../../test-support";
import { ModelsView } from "./ModelsView";
import { installedEntry } from "./model";

async function mount(detect: unknown) {
  useSignedIn();
  const fake = baseShell()
    .on("detect_local_ai_runtime", detect)
    .on("ai_runtime_get_storage_path", recorded("ai_runtime_get_storage_path"))
    .on("ai_runtime_get_free_space", recorded("ai_runtime_get_free_space"))
    .on("ai_runtime_hf_cache_scan", recorded("ai_runtime_hf_cache_scan#none"))
    .on("ai_runtime_delete_model", recorded("ai_runtime_delete_model"))
    .install();
  document.body.innerHTML = '<div id="r"></div>';
  const root = document.getElementById("r")!;
  await act(async () => render(<ModelsView />, root));
  await act(async () => settle(10));
  return { fake, root };
}

const installButtons = (root: HTMLElement) =>
  Array.from(root.querySelectorAll<HTMLButtonElement>(".catalogue-table .row-actions .btn")).filter((b) => b.textContent === "Install");

describe("the model catalogue", () => {
  it("disables Install while the runtime is down and says why once, above the table", async () => {
    const { root } = await mount(recorded("detect_local_ai_runtime#missing"));
    const buttons = installButtons(root);
    expect(buttons.length).toBeGreaterThan(0);
    expect(buttons.every((b) => b.disabled)).toBe(true);
    expect(root.querySelectorAll(".table-note")).toHaveLength(1);
    expect(root.querySelector(".catalogue-table")!.textContent).not.toMatch(/unreachable/);
  });

  it("offers Install while the runtime runs", async () => {
    const { root } = await mount(recorded("detect_local_ai_runtime#running"));
    expect(installButtons(root).some((b) => !b.disabled)).toBe(true);
    expect(root.querySelector(".table-note")).toBeNull();
  });

  it("offers Use for a chat model and not for an embedding model, which a chat cannot use", async () => {
    const { root } = await mount(recorded("detect_local_ai_runtime#running"));
    const rows = Array.from(root.querySelectorAll(".card .table:not(.catalogue-table) tr"));
    const actions = (name: string) => rows.find((r) => r.querySelector("td")?.textContent === name)!.querySelector(".row-actions")!.textContent;
    expect(actions("nomic-embed-text:latest")).toBe("For documentsDelete");
    expect(actions("alpha:7b")).toMatch(/^(Use|In use)Delete$/);
  });

  it("deletes an installed model of the runtime after the confirmation", async () => {
    const { root, fake } = await mount(recorded("detect_local_ai_runtime#running"));
    const del = Array.from(root.querySelectorAll<HTMLButtonElement>(".card .table:not(.catalogue-table) .btn")).find((b) => b.textContent === "Delete")!;
    await act(async () => del.click());
    expect(fake.called("ai_runtime_delete_model")).toHaveLength(0);
    const confirm = Array.from(document.querySelectorAll<HTMLButtonElement>(".modal .btn")).find((b) => b.textContent === "Delete")!;
    await act(async () => confirm.click());
    await act(async () => settle());
    expect(fake.called("ai_runtime_delete_model")[0].args).toEqual({ request: installedEntry("alpha:7b") });
    expect(installedEntry("alpha:7b")).toEqual({ modelId: "alpha_7b", registryTag: "alpha:7b", displayName: "alpha:7b" });
  });
});

describe("a pull in the catalogue", () => {
  it("is starting until the runtime sends its figures, then shows them, and offers Delete once installed", async () => {
    let installed = recorded("detect_local_ai_runtime#running");
    const { root, fake } = await mount(() => installed);
    let finish: (v: unknown) => void = () => undefined;
    fake.on("ai_runtime_pull_model", () => new Promise((r) => (finish = r)));
    const row = () => root.querySelector<HTMLElement>('tr[data-model="qwen2_5_7b"]')!;
    await act(async () =>
      Array.from(row().querySelectorAll<HTMLButtonElement>(".btn"))
        .find((b) => b.textContent === "Install")!
        .click(),
    );
    // Rendered as the page renders, outside act(): a row that throws stays as it was.
    const events = recordedEvents("ai_runtime_pull_model");
    const progress = async ({ event, payload }: (typeof events)[number], change: object = {}) => (fake.emit(event, { ...payload, ...change }), await settle());
    await progress(events[0]);
    expect(row().querySelector(".pull-figures")!.textContent).toBe("Starting…");
    await progress(
      events.find((e) => e.payload.percent === 50)!,
      { bytesCompleted: 2048, bytesTotal: 4096 },
    );
    expect(row().querySelector(".pull-figures")!.textContent).toMatch(/^2\.0 KB \/ 4\.0 KB · /);
    installed = recorded("detect_local_ai_runtime#pulled");
    await act(async () => (finish(null), settle(10)));
    expect(row().querySelector(".row-actions")!.textContent).toBe("Delete");
  });
});

describe("rows under the pointer while pulls run", () => {
  it("keep their place: a finished pull joins the installed table once no pull runs and the pointer has left", async () => {
    const { root, fake } = await mount(recorded("detect_local_ai_runtime#running"));
    const finish: Record<string, (v: unknown) => void> = {};
    fake.on("ai_runtime_pull_model", (a) => new Promise((r) => (finish[(a.request as { modelId: string }).modelId] = r)));
    const row = (id: string) => root.querySelector<HTMLElement>(`tr[data-model="${id}"]`)!;
    const install = (id: string) =>
      Array.from(row(id).querySelectorAll<HTMLButtonElement>(".btn"))
        .find((b) => b.textContent === "Install")!
        .click();
    const catalogue = root.querySelector(".catalogue-table")!.closest(".card")!.parentElement!;
    const detections = () => fake.called("detect_local_ai_runtime").length;
    await act(async () => (install("qwen2_5_7b"), install("mistral_7b")));
    await act(async () => void catalogue.dispatchEvent(new MouseEvent("mouseenter")));
    const before = detections();
    await act(async () => (finish.qwen2_5_7b(null), settle(10)));
    // The finished row says it is installed in its own place; the table above waits.
    expect(row("qwen2_5_7b").querySelector(".row-actions")!.textContent).toBe("Delete");
    expect(detections()).toBe(before);
    await act(async () => void catalogue.dispatchEvent(new MouseEvent("mouseleave")));
    await act(async () => settle(10));
    expect(detections()).toBe(before);
    await act(async () => void catalogue.dispatchEvent(new MouseEvent("mouseenter")));
    await act(async () => (finish.mistral_7b(null), settle(10)));
    expect(detections()).toBe(before);
    await act(async () => void catalogue.dispatchEvent(new MouseEvent("mouseleave")));
    await act(async () => settle(10));
    expect(detections()).toBe(before + 1);
  });
});
