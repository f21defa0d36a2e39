// The page's way into the shell: invoke a command (or a granted "plugin:"
// operation) and listen to the program's events.

declare global {
  interface Window {
    __ormaluxInvoke?: (cmd: string, argsJson: string) => Promise<string>;
    __ormaluxDeliver?: (name: string, payloadJson: string) => void;
  }
}

export class InvokeError extends Error {
  constructor(public readonly payload: unknown) {
    super(typeof payload === "string" ? payload : JSON.stringify(payload));
  }
}

// Every reply is an envelope {"ok": bool, "payload": <answer or error>}.
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const send = window.__ormaluxInvoke;
  if (!send) throw new InvokeError("the shell is not reachable");
  const envelope = JSON.parse(await send(cmd, JSON.stringify(args))) as { ok: boolean; payload: unknown };
  if (!envelope.ok) throw new InvokeError(envelope.payload);
  return envelope.payload as T;
}

type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();

window.__ormaluxDeliver = (name: string, payloadJson: string) => {
  const set = listeners.get(name);
  if (!set) return;
  const payload = JSON.parse(payloadJson) as unknown;
  for (const l of [...set]) l(payload);
};

export async function listen(event: string, listener: Listener): Promise<() => Promise<void>> {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(listener);
  const id = await invoke<number>("plugin:event|listen", { event });
  return async () => {
    set!.delete(listener);
    await invoke("plugin:event|unlisten", { event, eventId: id });
  };
}

export const appWindow = {
  minimize: () => invoke("plugin:window|minimize", { label: "main" }),
  toggleMaximize: () => invoke("plugin:window|toggle_maximize", { label: "main" }),
  close: () => invoke("plugin:window|close", { label: "main" }),
};
