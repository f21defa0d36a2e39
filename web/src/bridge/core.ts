// The one way into the core: invoke a command and listen to events. Every
// error arrives as a BridgeError whatever form the command answered it in.
import { ignoreFailure } from "./ignore-failure";
import { shellTransport, type Transport } from "./transport";
import type { AdapterError } from "./types";

export type ErrorForm = { form: "text"; text: string } | { form: "code"; code: string; msg?: string } | { form: "adapter"; error: AdapterError };

export class BridgeError extends Error {
  constructor(
    readonly command: string,
    readonly error: ErrorForm,
  ) {
    super(describeForm(error));
  }
  // A short machine word for the detail line: the code, the adapter kind or
  // the text's leading word.
  get code(): string {
    const e = this.error;
    if (e.form === "code") return e.code;
    if (e.form === "adapter") return e.error.kind;
    const m = /^([a-z_]+)(?::|$)/.exec(e.text);
    return m ? m[1] : "error";
  }
}

function describeForm(e: ErrorForm): string {
  if (e.form === "text") return e.text;
  if (e.form === "code") return e.msg ? `${e.code}: ${e.msg}` : e.code;
  const d = e.error as { detail?: string };
  return d.detail ? `${e.error.kind}: ${d.detail}` : e.error.kind;
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// Reads an error payload: a text, a {"code","msg"} record, an AdapterError
// tagged by "kind", or a text that itself holds a {"code"} record (the pull
// cancel answers its error that way).
export function readError(payload: unknown): ErrorForm {
  if (typeof payload === "string") {
    const t = payload.trim();
    if (t.startsWith("{")) {
      try {
        const inner: unknown = JSON.parse(t);
        if (isRecord(inner) && typeof inner.code === "string") return codeForm(inner);
      } catch {
        // a plain text that happens to begin with a brace
      }
    }
    return { form: "text", text: payload };
  }
  if (isRecord(payload)) {
    if (typeof payload.kind === "string") return { form: "adapter", error: payload as unknown as AdapterError };
    if (typeof payload.code === "string") return codeForm(payload);
  }
  return { form: "text", text: JSON.stringify(payload) };
}

function codeForm(r: Record<string, unknown>): ErrorForm {
  return { form: "code", code: String(r.code), msg: typeof r.msg === "string" ? r.msg : undefined };
}

type Listener = (payload: unknown) => void;

export class Bridge {
  private listeners = new Map<string, Set<Listener>>();

  constructor(private transport: Transport) {
    transport.onEvent((name, text) => this.deliver(name, text));
  }

  async invoke<T>(cmd: string, args: object = {}): Promise<T> {
    let reply: string;
    try {
      reply = await this.transport.send(cmd, JSON.stringify(args));
    } catch (e) {
      throw new BridgeError(cmd, { form: "text", text: e instanceof Error ? e.message : String(e) });
    }
    const envelope = JSON.parse(reply) as { ok: boolean; payload: unknown };
    if (!envelope.ok) throw new BridgeError(cmd, readError(envelope.payload));
    return envelope.payload as T;
  }

  // The listener is in place before the shell is told, so that nothing sent
  // right after the subscription is missed.
  async listen(event: string, listener: Listener): Promise<() => void> {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(listener);
    let id: number | null = null;
    try {
      id = await this.invoke<number>("plugin:event|listen", { event });
    } catch {
      // Delivery does not depend on the registration answer.
    }
    return () => {
      set.delete(listener);
      if (id !== null)
        void this.invoke("plugin:event|unlisten", { event, eventId: id }).catch(
          ignoreFailure("the page no longer reacts to the event, whether or not the window still sends it"),
        );
    };
  }

  private deliver(name: string, text: string) {
    const set = this.listeners.get(name);
    if (!set || set.size === 0) return;
    let payload: unknown;
    try {
      payload = JSON.parse(text);
    } catch {
      return;
    }
    for (const l of [...set]) l(payload);
  }
}

let current = new Bridge(shellTransport);

export function bridge(): Bridge {
  return current;
}

// Tests install a fake transport.
export function useTransport(t: Transport): Bridge {
  current = new Bridge(t);
  return current;
}
