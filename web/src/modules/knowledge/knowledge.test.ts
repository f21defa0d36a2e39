import { describe, expect, it } from "vitest";
import { metaText, parseCorpus } from "./model";

describe("corpus metadata", () => {
  const nine = {
    id: "c_0123456789ab",
    title: "Contracts",
    embedModel: "nomic-embed-text",
    embedDim: 768,
    createdAt: 5,
    updatedAt: 9,
    docCount: 2,
    chunkCount: 40,
    lastIndexedAt: 8,
  };

  it("reads both forms and lists a corpus whose metadata it cannot read under its id", () => {
    // The nine keys, as the page writes them now: its title, not its id.
    expect(parseCorpus("c_0123456789ab", JSON.stringify(nine)).meta).toEqual(nine);
    // The older form: name in place of title, no id, updatedAt or chunkCount.
    expect(
      parseCorpus(
        "c_0123456789ab",
        JSON.stringify({ name: "Contracts", embedModel: "nomic-embed-text", embedDim: 768, createdAt: 5, lastIndexedAt: null, docCount: 2 }),
      ).meta,
    ).toEqual({
      ...nine,
      updatedAt: 5,
      chunkCount: 0,
      lastIndexedAt: null,
    });
    expect(parseCorpus("c_0123456789ab", "not json").meta).toMatchObject({ title: "c_0123456789ab", embedDim: 0 });
  });

  it.each([
    ["text that is not JSON", "garbage{", true],
    ["bytes the core made text", "\ufffd\ufffd{", true],
    ["an empty file", "", true],
    ["a list", "[]", true],
    ["null", "null", true],
    ["an object, however sparse", "{}", false],
  ])("marks a collection whose metadata is %s as damaged or not", (_, raw, damaged) => {
    expect(parseCorpus("c_0123456789ab", raw).damaged).toBe(damaged);
  });

  it("writes the nine keys in their order and reads back what it wrote", () => {
    const text = metaText(nine);
    expect(Object.keys(JSON.parse(text))).toEqual([
      "id",
      "title",
      "embedModel",
      "embedDim",
      "createdAt",
      "updatedAt",
      "docCount",
      "chunkCount",
      "lastIndexedAt",
    ]);
    expect(parseCorpus(nine.id, text).meta).toEqual(nine);
  });
});
