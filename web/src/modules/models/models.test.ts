import { describe, expect, it } from "vitest";
import { BridgeError } from "../../bridge/core";
import { FakeShell, Failure, recorded, recordedEvents, recordedFailure, settle } from "../../bridge/fake";
import { CATALOGUE, cancelPull, pullErrors, pullModel, pulls, rate, storeError } from "./model";

describe("pull figures", () => {
  const cases: Array<[string, { bytesCompleted: number; bytesTotal: number }, number, { bps: number; leftMs: number | null }]> = [
    ["half way in two seconds", { bytesCompleted: 50, bytesTotal: 100 }, 2000, { bps: 25, leftMs: 2000 }],
    ["nothing yet", { bytesCompleted: 0, bytesTotal: 100 }, 1000, { bps: 0, leftMs: null }],
    ["done", { bytesCompleted: 100, bytesTotal: 100 }, 1000, { bps: 100, leftMs: null }],
    ["no time passed", { bytesCompleted: 10, bytesTotal: 100 }, 0, { bps: 0, leftMs: null }],
  ];
  it.each(cases)("%s", (_, p, elapsed, expected) => expect(rate(p, elapsed)).toEqual(expected));
});

describe("store errors", () => {
  const cases: Array<[unknown, RegExp]> = [
    [{ code: "disk_full", msg: "no space left" }, /not enough free disk space/],
    [{ code: "hf_gated_not_accepted", msg: "403" }, /Accept the model's licence/],
    ['{"code":"invalid_input","msg":"model_id must match [a-z0-9_]+"}', /not valid/],
    [{ code: "brand_new_code" }, /Something went wrong/],
  ];
  it.each(cases)("say %s in words", (payload, words) => {
    const fake = new FakeShell({ x: new Failure(payload) }).install();
    void fake;
    return import("../../bridge/core").then(async ({ bridge }) => {
      const e = await bridge()
        .invoke("x")
        .catch((err: unknown) => err);
      expect(e).toBeInstanceOf(BridgeError);
      expect(storeError(e).message).toMatch(words);
    });
  });
});

describe("a pull", () => {
  it("follows the progress events, and a cancelled pull leaves no error", async () => {
    const fake = new FakeShell().install();
    let finish: (v: unknown) => void = () => undefined;
    fake.on("ai_runtime_pull_model", () => new Promise((r) => (finish = r)));
    fake.on("ai_runtime_pull_cancel", () => (finish(new Failure({ code: "cancelled" })), recorded("ai_runtime_pull_cancel")));
    const m = CATALOGUE[1];
    const running = pullModel(m, "/models");
    await settle();
    const downloading = recordedEvents("ai_runtime_pull_model").find((e) => e.payload.status === "downloading")!;
    fake.emit(downloading.event, { ...downloading.payload, percent: 40 });
    expect(pulls.value[m.modelId].progress?.percent).toBe(40);
    await cancelPull(m.modelId);
    await running;
    expect(pulls.value[m.modelId]).toBeUndefined();
    expect(pullErrors.value[m.modelId]).toBeUndefined();
    const req = fake.called("ai_runtime_pull_model")[0].args.request as Record<string, unknown>;
    expect(req).toMatchObject({ modelId: m.modelId, registryTag: m.registryTag, storagePath: "/models", licenseAccepted: true });
  });

  it("keeps a failed pull's message beside its row", async () => {
    new FakeShell({ ai_runtime_pull_model: recordedFailure("ai_runtime_pull_model#unreachable") }).install();
    await pullModel(CATALOGUE[0], "/m");
    expect(pullErrors.value[CATALOGUE[0].modelId].message).toMatch(/not running/);
  });
});
