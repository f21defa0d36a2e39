// A message the injection guard flagged waits here for the user's word:
// not sent, or sent anyway. Either answer is sealed by the turn.
import { signal } from "@preact/signals";
import type { InjectionCheckResult } from "../../bridge/types";

export interface InjectionQuestion extends InjectionCheckResult {
  answer: (send: boolean) => void;
}

export const injectionQuestion = signal<InjectionQuestion | null>(null);

export function askAboutInjection(verdict: InjectionCheckResult): Promise<boolean> {
  return new Promise((resolve) => {
    injectionQuestion.value = {
      ...verdict,
      answer: (send) => {
        injectionQuestion.value = null;
        resolve(send);
      },
    };
  });
}
