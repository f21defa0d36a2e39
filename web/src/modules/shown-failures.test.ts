// A list or a save the core refuses is told to the user in a notice, and the
// page goes on with what it had: one case a module.
import { beforeEach, describe, expect, it } from "vitest";
import { FakeShell, Failure, recorded } from "../bridge/fake";
import { notices } from "../state/store";
import { auditPage } from "./audit/model";
import { keysPage } from "./keys/model";
import { storageSpace, verifyRuntime } from "./models/model";
import { refreshPersonas } from "./personas/model";
import { refreshSessions } from "./sessions/model";

const refused = new Failure("io: permission denied");

beforeEach(() => (notices.value = []));

describe("a failure the core answers", () => {
  const cases: Array<[string, Record<string, unknown>, () => Promise<unknown>, string]> = [
    [
      "the chats",
      { sessions_list_active: refused, sessions_list_archive: recorded("sessions_list_archive#empty") },
      refreshSessions,
      "Your chats could not be listed",
    ],
    [
      "the personas",
      { personas_list: refused, personas_overrides_read: recorded("personas_overrides_read#none") },
      refreshPersonas,
      "Your personas could not be listed",
    ],
    [
      "an audit day",
      {
        vault_read_audit_tail_for_date: refused,
        vault_read_meta_for_date: recorded("vault_read_meta_for_date"),
        vault_read_interaction_tail_for_date: recorded("vault_read_interaction_tail_for_date"),
      },
      () => auditPage().openDay("2026-01-02"),
      "The audit records could not be read",
    ],
    ["the model folder", { ai_runtime_get_storage_path: refused }, storageSpace, "The model folder or its free space could not be read"],
    [
      "the loaded model",
      { verify_local_model_loaded: refused },
      () => verifyRuntime("llama3.2:3b"),
      "The runtime could not be asked which model it has loaded",
    ],
    [
      "the default models",
      { provider_key_list_status: recorded("provider_key_list_status#none"), provider_defaults_read: refused },
      () => keysPage().refresh(),
      "The default models could not be read.",
    ],
    [
      "a default model saved",
      { provider_defaults_set_per_provider: refused },
      () => keysPage().setModel("openai", "gpt-4o"),
      "The default could not be saved.",
    ],
  ];
  it.each(cases)("reading %s is told", async (_, answers, run, title) => {
    new FakeShell(answers).install();
    await run();
    expect(notices.value).toContainEqual(expect.objectContaining({ tone: "error", title, detail: "Code: io: permission denied" }));
  });
});
