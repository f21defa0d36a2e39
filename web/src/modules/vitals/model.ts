// The system vitals and their poll: every 5 s while live vitals are on, and
// once when the panel opens.
import { signal } from "@preact/signals";
import { shell } from "../../bridge/commands";
import type { SystemVitals } from "../../bridge/types";

const POLL_MS = 5000;
export const vitals = signal<SystemVitals | null>(null);

export async function pollVitals(): Promise<void> {
  try {
    vitals.value = await shell.vitals();
  } catch {
    // the next poll tries again
  }
}

// Polls now and every POLL_MS until the returned stop is called.
export function watchVitals(): () => void {
  void pollVitals();
  const id = setInterval(() => void pollVitals(), POLL_MS);
  return () => clearInterval(id);
}
