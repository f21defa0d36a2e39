// A chat's route, provider, model, persona and web search belong to the chat: opening a
// chat puts its own choice back, a new chat starts on the default route, and a
// change made in an open chat is written to its meta.
import { effect, untracked } from "@preact/signals";
import { readPreferences } from "../../state/preferences";
import { prefs } from "../../state/store";
import type { SessionMeta } from "../sessions/records";
import { currentId, currentMeta, saveMeta } from "../sessions/model";
import { externalModel, externalProvider, localModel, localModels, searchProvider } from "../../state/choices";
import { personaId, route } from "./state";
import { webSearchChoice, webSearchOn } from "./context-choice";

// The choice of `meta` (or of a new chat, for null) on the chat's signals.
export function restoreChoice(meta: SessionMeta | null): void {
  if (!meta) {
    // A new chat takes the default destination until the user picks another
    // route in it.
    route.value = prefs.value && readPreferences(prefs.value).routeDestination === "external" ? "external" : "local";
    personaId.value = prefs.value?.activePersonaId ?? null;
    webSearchChoice.value = null;
    return;
  }
  webSearchChoice.value = meta.searchSelection !== null;
  route.value = meta.engineChoice === "external" ? "external" : "local";
  if (meta.externalSelection) {
    externalProvider.value = meta.externalSelection.providerId;
    externalModel.value = meta.externalSelection.modelId;
  }
  // A model removed since keeps the one chosen now.
  if (meta.engineChoice === "local" && meta.model && localModels.value.includes(meta.model)) localModel.value = meta.model;
  personaId.value = meta.personaId;
}

// The open chat's meta with the choice on screen; nothing for a new chat,
// whose meta is written with its first message.
export async function rememberChoice(): Promise<void> {
  const meta = currentMeta();
  if (!meta) return;
  const external = route.value === "external";
  const next: SessionMeta = {
    ...meta,
    engineChoice: route.value,
    model: external ? externalModel.value : localModel.value || meta.model,
    externalSelection: external ? { providerId: externalProvider.value, modelId: externalModel.value } : meta.externalSelection,
    personaId: personaId.value,
    searchSelection: webSearchOn.value && searchProvider.value ? { providerId: searchProvider.value } : null,
  };
  if (JSON.stringify(next) === JSON.stringify(meta)) return;
  await saveMeta(next);
}

// Opening another chat (or a new one) brings its choice; the meta's later
// saves (a turn's count, a rename) leave the choice on screen alone.
let shownId: string | null | undefined;
effect(() => {
  const id = currentId.value;
  if (id === shownId) return;
  shownId = id;
  untracked(() => restoreChoice(currentMeta()));
});
