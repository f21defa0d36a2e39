// A recorded fake of the shell for unit tests: each command answers from a
// table of handlers (a value, or a failure payload in the core's own form),
// every call is recorded with its arguments, and tests emit events. The
// answers the core gives to a scripted day (recorded-answers.json, written by
// web/e2e/recorded-answers.mjs from the real program, and checked against it
// by the test suite), and the events it sent on the way, are there for tests
// to answer and emit, so that what a fake says is what the core says.
import answers from "./recorded-answers.json";
import { useTransport } from "./core";
import type { Transport } from "./transport";

export class Failure {
  constructor(readonly payload: unknown) {}
}

type Answer = unknown | Failure;
export type Handler = (args: Record<string, unknown>) => Answer | Promise<Answer>;

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

export class FakeShell implements Transport {
  calls: RecordedCall[] = [];
  private handlers = new Map<string, Handler>();
  private deliver: ((name: string, payloadJson: string) => void) | null = null;
  private nextListener = 1;

  constructor(table: Record<string, Handler | Answer> = {}) {
    for (const [cmd, h] of Object.entries(table)) this.on(cmd, h);
    this.on("plugin:event|listen", () => this.nextListener++);
    this.on("plugin:event|unlisten", () => null);
  }

  // Installs the fake as the page's transport.
  install(): this {
    useTransport(this);
    return this;
  }

  on(cmd: string, h: Handler): this;
  on(cmd: string, value: Answer): this;
  on(cmd: string, h: Handler | Answer): this {
    this.handlers.set(cmd, typeof h === "function" ? (h as Handler) : () => h);
    return this;
  }

  async send(cmd: string, argsJson: string): Promise<string> {
    const args = JSON.parse(argsJson) as Record<string, unknown>;
    this.calls.push({ cmd, args });
    const h = this.handlers.get(cmd);
    if (!h) return JSON.stringify({ ok: false, payload: `Command ${cmd} not found` });
    const answer = await h(args);
    if (answer instanceof Failure) return JSON.stringify({ ok: false, payload: answer.payload });
    return JSON.stringify({ ok: true, payload: answer === undefined ? null : answer });
  }

  onEvent(deliver: (name: string, payloadJson: string) => void): void {
    this.deliver = deliver;
  }

  emit(name: string, payload: unknown): void {
    this.deliver?.(name, JSON.stringify(payload));
  }

  called(cmd: string): RecordedCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:event|"));
  }
}

type Recording = typeof answers;
export type RecordedName = keyof Recording;

// The payload of the core's recorded success answer to `name`, as a fresh
// copy a test may change.
export function recorded<N extends RecordedName>(name: N): Recording[N]["payload"] {
  const answer = answers[name];
  if (!answer.ok) throw new Error(`the core's recorded answer to ${name} is a failure: use recordedFailure`);
  return structuredClone(answer.payload);
}

// The core's recorded error answer to `name`, as the fake answers a failure.
export function recordedFailure(name: RecordedName): Failure {
  const answer = answers[name];
  if (answer.ok) throw new Error(`the core's recorded answer to ${name} is a success: use recorded`);
  return new Failure(structuredClone(answer.payload));
}

type WithEvents = { [N in RecordedName]: Recording[N] extends { events: unknown[] } ? N : never }[RecordedName];

// The events the core sent while it answered `name`, in order, as fresh
// copies a test may change and emit.
export function recordedEvents<N extends WithEvents>(name: N): Extract<Recording[N], { events: unknown[] }>["events"] {
  return structuredClone((answers[name] as Extract<Recording[N], { events: unknown[] }>).events);
}

// Lets pending promise callbacks run.
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0));
}
