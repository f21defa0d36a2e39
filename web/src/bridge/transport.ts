// The wire under the bridge: the shell's invoke function and its event
// delivery hook. Tests replace it with a recorded fake (fake.ts).

export interface Transport {
  // Sends one call; the answer is the shell's envelope text {"ok", "payload"}.
  send(cmd: string, argsJson: string): Promise<string>;
  // Receives every event the shell delivers, by name with its JSON text.
  onEvent(deliver: (name: string, payloadJson: string) => void): void;
}

declare global {
  interface Window {
    __ormaluxInvoke?: (cmd: string, argsJson: string) => Promise<string>;
    __ormaluxDeliver?: (name: string, payloadJson: string) => void;
  }
}

export const shellTransport: Transport = {
  send(cmd, argsJson) {
    const send = window.__ormaluxInvoke;
    if (!send) return Promise.reject(new Error("shell_unreachable"));
    return send(cmd, argsJson);
  },
  onEvent(deliver) {
    window.__ormaluxDeliver = deliver;
  },
};
