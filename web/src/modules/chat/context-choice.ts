// The chat's context choices: whether its turns search the web (its own
// choice, or the Keys setting's default in a new chat), and the name of the
// document collection its documents come from.
import { computed, effect, signal } from "@preact/signals";
import { rag } from "../../bridge/commands";
import { ragCorpus, searchProvider } from "../../state/choices";
import { parseCorpus } from "../knowledge/model";

// The chat's own choice; null follows the default.
export const webSearchChoice = signal<boolean | null>(null);
export const webSearchOn = computed(() => searchProvider.value !== null && (webSearchChoice.value ?? true));

// The collection's name, read from the core once per collection chosen.
export const collectionName = signal<{ id: string; name: string } | null>(null);
effect(() => {
  const id = ragCorpus.value;
  if (!id || collectionName.peek()?.id === id) return;
  void rag
    .list()
    .then((list) => {
      const found = list.find((e) => e.id === id);
      if (found && ragCorpus.peek() === id) collectionName.value = { id, name: parseCorpus(found.id, found.metaRaw).meta.title };
    })
    .catch(() => undefined); // the switch then names no collection
});
