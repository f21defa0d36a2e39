import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it, vi } from "vitest";
import { recorded, recordedEvents, settle } from "../../bridge/fake";
import type { RagDocRecord } from "../../bridge/types";
import { Failure, baseShell, useSignedIn } from "../../test-support";
import { KnowledgeView } from "./KnowledgeView";

const id = "c_contracts_000001";
const doc = (relPath: string, indexed: boolean): RagDocRecord => ({ docId: relPath, relPath, bytes: 10, contentHash: "0".repeat(64), indexed });

async function mount(files = [doc("zeta.txt", false), doc("Alpha.md", false), doc("beta.pdf", false)]) {
  useSignedIn();
  let meta = JSON.stringify({ name: "Contracts", embedModel: "nomic-embed-text", embedDim: 768, createdAt: 1, lastIndexedAt: null, docCount: 0 });
  let docs = files;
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
  const stored = () => JSON.parse(meta) as Record<string, unknown> & { title: string; docCount: number; lastIndexedAt: number | null };
  return { fake, root, setDocs, stored, finish: (v: unknown) => finish(v) };
}

const names = (root: HTMLElement) => Array.from(root.querySelectorAll(".table tr td:first-child")).map((td) => td.textContent);
const button = (root: HTMLElement, text: string) => Array.from(root.querySelectorAll<HTMLButtonElement>(".btn")).find((b) => b.textContent === text)!;

describe("a collection whose settings file cannot be read", () => {
  it("is listed under its id, says where its file is and offers nothing that writes to it", async () => {
    useSignedIn();
    const fake = baseShell()
      .on("rag_init_dir", "/data/corpora")
      .on("rag_list_corpora", () => [{ id, metaRaw: "garbage{" }])
      .on("rag_scan_docs", new Failure("invalid_meta_json: EOF while parsing a value"))
      .install();
    document.body.innerHTML = '<div id="r"></div>';
    const root = document.getElementById("r")!;
    await act(async () => render(<KnowledgeView />, root));
    await act(async () => settle(10));
    expect(root.querySelector(".side-list")?.textContent).toContain(id);
    expect(root.querySelector(".side-list")?.textContent).toContain("Could not be read");
    expect(root.querySelector(".rag-damaged")?.textContent).toContain(`corpora/${id}/meta.json`);
    expect(fake.called("rag_delete_corpus")).toHaveLength(0);
    // Nothing that would write to it is offered, and each control says why;
    // no made-up settings ("0 dimensions") and no failed scan are shown.
    for (const text of ["Rename", "Index documents", "Rescan"]) {
      expect(button(root, text).disabled).toBe(true);
      expect(button(root, text).title).toMatch(/wait until the file can be read/);
    }
    expect(root.querySelector<HTMLInputElement>(".mini-toggle input")!.disabled).toBe(true);
    expect(root.textContent).not.toMatch(/dimensions|invalid_meta_json|The folder is empty/);
    expect(fake.called("rag_scan_docs")).toHaveLength(0);
  });
});

describe("a collection's documents", () => {
  it("are listed by name", async () => {
    const { root } = await mount();
    expect(names(root)).toEqual(["Alpha.md", "beta.pdf", "zeta.txt"]);
  });

  it("show files done of the total while the index runs, then count what the index stored", async () => {
    const { root, fake, setDocs, finish } = await mount();
    await act(async () => button(root, "Index documents").click());
    await act(async () => settle());
    // The run looks through the whole folder before its first file is done.
    expect(root.querySelector(".pull")!.textContent).toBe("Looking through the folder…");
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

  it("cannot be deleted while the index runs, and the Delete button says why", async () => {
    const { root, finish } = await mount();
    expect(button(root, "Delete").disabled).toBe(false);
    await act(async () => button(root, "Index documents").click());
    await act(async () => settle());
    expect(button(root, "Delete").disabled).toBe(true);
    expect(button(root, "Delete").title).toMatch(/being indexed: it can be deleted once that has ended/);
    await act(async () => (finish(recorded("rag_reindex")), settle(10)));
    expect(button(root, "Delete").disabled).toBe(false);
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
    // A rename keeps every key: the older form read is written with all nine.
    expect(Object.keys(stored())).toEqual(["id", "title", "embedModel", "embedDim", "createdAt", "updatedAt", "docCount", "chunkCount", "lastIndexedAt"]);
    expect(stored()).toMatchObject({ id, title: "Leases", embedModel: "nomic-embed-text", embedDim: 768, createdAt: 1, docCount: 0 });
    setDocs([doc("zeta.txt", true), doc("Alpha.md", true), doc("beta.pdf", false)]);
    await act(async () => (finish(recorded("rag_reindex")), settle(10)));
    expect(stored()).toMatchObject({ id, title: "Leases", docCount: 2 });
    expect(stored().lastIndexedAt).not.toBeNull();
  });
});

// A folder as large as people keep: file-000000.txt … in name order.
const manyFiles = (n: number) => Array.from({ length: n }, (_, i) => doc(`file-${String(n - 1 - i).padStart(6, "0")}.txt`, i % 2 === 0));

describe("a large collection", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("of 200,000 files shows one page of rows at a time, and the reader pages on", async () => {
    const { root } = await mount(manyFiles(200_000));
    expect(names(root)).toHaveLength(100);
    // The search box is above the page of rows, not after it.
    const search = root.querySelector("input[aria-label='Search the collection']")!;
    expect(search.compareDocumentPosition(root.querySelector(".table")!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(names(root)[0]).toBe("file-000000.txt");
    const range = () => root.querySelector(".doc-pager .muted")!.textContent;
    expect(range()).toBe("1–100 of 200,000");
    expect(button(root, "Previous").disabled).toBe(true);

    await act(async () => button(root, "Next").click());
    expect(names(root)[0]).toBe("file-000100.txt");
    expect(range()).toBe("101–200 of 200,000");
  });

  it("ends on the last page, and a rescan that finds fewer files keeps the reader on the last page there is", async () => {
    const { root, setDocs } = await mount(manyFiles(250));
    await act(async () => button(root, "Next").click());
    await act(async () => button(root, "Next").click());
    expect(root.querySelector(".doc-pager .muted")!.textContent).toBe("201–250 of 250");
    expect(names(root).at(-1)).toBe("file-000249.txt");
    expect(button(root, "Next").disabled).toBe(true);
    setDocs(manyFiles(150));
    await act(async () => (button(root, "Rescan").click(), settle(10)));
    expect(root.querySelector(".doc-pager .muted")!.textContent).toBe("101–150 of 150");
    expect(names(root)).toHaveLength(50);
  });

  it("has the run's progress drawn once a frame, the latest of the events that came", async () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => frames.push(f));
    const { root, fake } = await mount(manyFiles(3));
    await act(async () => button(root, "Index documents").click());
    await act(async () => settle());
    const text = () => root.querySelector(".pull")!.textContent;
    const before = text();
    await act(async () => {
      for (let i = 1; i <= 1000; i++) fake.emit(`rag://reindex/${id}`, { docIndex: i, docCount: 200_000, chunksEmbedded: i });
      await settle();
    });
    expect(text()).toBe(before);
    expect(frames).toHaveLength(1);
    await act(async () => frames.shift()!(0));
    expect(text()).toBe("1,000 of 200,000 files done · 1,000 passages");
  });
});
