import { describe, expect, it } from "vitest";
import { BridgeError, bridge, readError } from "./core";
import { Failure, FakeShell, settle } from "./fake";

describe("readError", () => {
  const cases: Array<[string, unknown, ReturnType<typeof readError>]> = [
    ["a plain text", "corpus_not_found", { form: "text", text: "corpus_not_found" }],
    ["a store error object", { code: "disk_full", msg: "no space" }, { form: "code", code: "disk_full", msg: "no space" }],
    ["a store error without msg", { code: "cancelled" }, { form: "code", code: "cancelled", msg: undefined }],
    [
      "the pull cancel's JSON text",
      '{"code":"invalid_input","msg":"model_id must match [a-z0-9_]+"}',
      { form: "code", code: "invalid_input", msg: "model_id must match [a-z0-9_]+" },
    ],
    ["a text that only begins with a brace", "{not json", { form: "text", text: "{not json" }],
    [
      "an adapter error",
      { kind: "rate_limited", provider_id: "claude", retry_after_ms: 2000 },
      { form: "adapter", error: { kind: "rate_limited", provider_id: "claude", retry_after_ms: 2000 } },
    ],
  ];
  it.each(cases)("reads %s", (_, payload, expected) => {
    expect(readError(payload)).toEqual(expected);
  });
});

describe("Bridge", () => {
  it("answers the payload of a success and throws a BridgeError with the code of a failure", async () => {
    const fake = new FakeShell({ ok_cmd: { value: 3 }, bad_cmd: new Failure({ code: "model_not_found", msg: "ollama 404" }) });
    fake.install();
    const b = bridge();
    await expect(b.invoke("ok_cmd", { a: 1 })).resolves.toEqual({ value: 3 });
    const err = await b.invoke("bad_cmd").catch((e: unknown) => e);
    expect(err).toBeInstanceOf(BridgeError);
    expect((err as BridgeError).code).toBe("model_not_found");
    expect(fake.called("ok_cmd")[0].args).toEqual({ a: 1 });
  });

  it("reports an unknown command as the shell's not-found text", async () => {
    new FakeShell().install();
    const b = bridge();
    await expect(b.invoke("nope")).rejects.toThrow("Command nope not found");
  });

  it("delivers events to listeners from the moment listen is called, until unlisten", async () => {
    const fake = new FakeShell().install();
    const b = bridge();
    const got: unknown[] = [];
    const pending = b.listen("x://e", (p) => got.push(p));
    fake.emit("x://e", 1); // before the registration is answered
    const stop = await pending;
    fake.emit("x://e", 2);
    fake.emit("other", 9);
    stop();
    fake.emit("x://e", 3);
    await settle();
    expect(got).toEqual([1, 2]);
    expect(fake.called("plugin:event|unlisten")).toHaveLength(1);
  });
});
