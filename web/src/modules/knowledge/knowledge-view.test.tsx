import { render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { recorded, recordedEvents, settle } from "../../bridge/fake";
import type { RagDocRecord } from "../../bridge/types";
import { baseShell, useSignedIn } from "../../test-support";
import { KnowledgeView } from "./KnowledgeView";

const id = "c_contracts_000001";
const doc = (relPath: string, indexed: boolean): RagDocRecord => ({ docId: relPath, relPath, bytes: 10, contentHash: "0".repeat(64), indexed });

async function mount() {
  useSignedIn();
  let meta = JSON.stringify({ name: "Contracts", embedModel: "nomic-embed-text", embedDim: 768, createdAt: 1, lastIndexedAt: null, docCount: 0 });
  let docs = [doc("zeta.txt", false), doc("Alpha.md", false), doc("beta.pdf", false)];
  let finish: (v: unknown) => void = () => undefined;
  const fake = baseShell()
    .on("rag_init_dir", "/data/corpora")
    .on("rag_list_corpora", () => [{ id, metaRaw: meta }])
    .on("rag_scan_docs", () => docs)
    .on("rag_update_meta", (a) => ((meta = a.metaRaw as string), null))
    .on("rag_reindex", () => new Promise((r) => (finish = r)))
    .install();
  document.body.innerHTML = '<div id="r"></div>';
  const root = document.getElementById("r")!;
  await act(async () => render(<KnowledgeView />, root));
  await act(async () => settle(10));
  await act(async () => settle(10));
  const setDocs = (d: RagDocRecord[]) => (docs = d);
  const stored = () => JSON.parse(meta) as { name: string; docCount: number; lastIndexedAt: number | null };
  return { fake, root, setDocs, stored, finish: (v: unknown) => finish(v) };
}

const names = (root: HTMLElement) => Array.from(root.querySelectorAll(".table tr td:first-child")).map((td) => td.textContent);
const button = (root: HTMLElement, text: string) => Array.from(root.querySelectorAll<HTMLButtonElement>(".btn")).find((b) => b.textContent === text)!;

describe("a collection's documents", () => {
  it("are listed by name", async () => {
    const { root } = await mount();
    expect(names(root)).toEqual(["Alpha.md", "beta.pdf", "zeta.txt"]);
  });

  it("show files done of the total while the index runs, then count what the index stored", async () => {
    const { root, fake, setDocs, finish } = await mount();
    await act(async () => button(root, "Index documents").click());
    await act(async () => settle());
    expect(root.querySelector(".pull")!.textContent).toBe("Starting…");
    const [first, second] = recordedEvents("rag_reindex");
    await act(async () => (fake.emit(`rag://reindex/${id}`, first.payload), settle()));
    expect(root.querySelector(".pull")!.textContent).toBe("1 of 2 files done · 1 passage");
    expect(root.querySelector<HTMLElement>(".pull [role=progressbar]")?.getAttribute("aria-valuenow")).toBe("50");
    await act(async () => (fake.emit(`rag://reindex/${id}`, second.payload), settle()));
    expect(root.querySelector(".pull")!.textContent).toBe("2 of 2 files done · 2 passages");

    // The run scanned two files (its answer), of which the index holds one.
    setDocs([doc("zeta.txt", true), doc("Alpha.md", false), doc("beta.pdf", false)]);
    await act(async () => (finish(recorded("rag_reindex")), settle(10)));
    expect(JSON.parse(fake.called("rag_update_meta").at(-1)!.args.metaRaw as string).docCount).toBe(1);
    expect(root.querySelector(".side-item .muted")!.textContent).toBe("1 document");
    expect(names(root)).toEqual(["Alpha.md", "beta.pdf", "zeta.txt"]);
  });

  it("keep a name given while the index runs: the run's results go onto the meta as it is when the run ends", async () => {
    const { root, setDocs, stored, finish } = await mount();
    await act(async () => button(root, "Index documents").click());
    await act(async () => settle());
    await act(async () => button(root, "Rename").click());
    const input = document.querySelector<HTMLInputElement>(".modal input")!;
    await act(async () => {
      input.value = "Leases";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => (button(document.body, "Save").click(), settle(10)));
    expect(stored().name).toBe("Leases");
    setDocs([doc("zeta.txt", true), doc("Alpha.md", true), doc("beta.pdf", false)]);
    await act(async () => (finish(recorded("rag_reindex")), settle(10)));
    expect(stored()).toMatchObject({ name: "Leases", docCount: 2 });
    expect(stored().lastIndexedAt).not.toBeNull();
  });
});
