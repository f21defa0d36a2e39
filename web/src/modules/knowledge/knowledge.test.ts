import { describe, expect, it } from "vitest";
import { parseCorpus } from "./model";

describe("corpus metadata", () => {
  it("reads what the page wrote and lists a corpus whose metadata it cannot read under its id", () => {
    expect(parseCorpus("c_0123456789ab", JSON.stringify({ name: "Contracts", embedModel: "nomic-embed-text", embedDim: 768, docCount: 2 })).meta).toMatchObject({ name: "Contracts", embedDim: 768, docCount: 2 });
    expect(parseCorpus("c_0123456789ab", "not json").meta).toMatchObject({ name: "c_0123456789ab", embedDim: 0 });
  });
});
