// The originals of a turn's placeholders, for its details panel.
import { privacy } from "../../bridge/commands";
import { profileId } from "../../state/store";
import { type Message, type Placeholder, placeholderValues } from "../sessions/records";
import { currentId } from "../sessions/model";

// Between the placeholders of one reveal: no original holds it.
const APART = "\u241e";

// The originals of the turn's placeholders, from the map the turn's scrub
// stored; a turn whose map is gone lines the question up against what left
// the filter instead.
export async function originalsOf(turnId: string, placeholders: Placeholder[], user: Message | undefined): Promise<Record<string, string>> {
  const sessionId = currentId.value;
  if (sessionId && placeholders.length) {
    try {
      const r = await privacy.reveal({ text: placeholders.map((p) => p.placeholder).join(APART), sessionId, turnId, profileId: profileId.value });
      const values = r.revealedText.split(APART);
      if (r.mapExisted && values.length === placeholders.length) {
        return Object.fromEntries(placeholders.map((p, i) => [p.placeholder, values[i] === p.placeholder ? "" : values[i]]));
      }
    } catch {
      // the question's own originals are still shown
    }
  }
  const values = user?.cleanText ? placeholderValues(user.cleanText, user.content) : null;
  return Object.fromEntries(placeholders.map((p) => [p.placeholder, values?.get(p.placeholder) ?? ""]));
}
