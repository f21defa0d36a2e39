// Personas: the built-in ones (whose prompts the user may override) and the
// user's own, one file each in the persona folder.
import { signal } from "@preact/signals";
import { personas as cmd } from "../../bridge/commands";
import type { CustomPersona, PersonaPrompts } from "../../bridge/types";
import { en, type MessageKey } from "../../i18n/en";
import { t } from "../../i18n/i18n";
import { reportError } from "../../state/store";

export interface Persona {
  id: string;
  displayName: string;
  icon: string;
  colorAccent: string;
  description: string | null;
  shortDescriptor: string | null;
  prompts: PersonaPrompts;
  builtin: boolean;
  path: string | null;
}

export interface BuiltinPersona {
  id: string;
  nameKey: MessageKey;
  descKey: MessageKey;
  icon: string;
  colorAccent: string;
  prompts: PersonaPrompts;
}

export const BUILTINS: BuiltinPersona[] = [
  {
    id: "builtin_counsel",
    nameKey: "persona.counsel",
    descKey: "persona.counselDesc",
    icon: "◆",
    colorAccent: "#d2404f",
    prompts: {
      answerer:
        "You are Ormalux, a careful assistant that runs on the user's own machine. Answer clearly and accurately. Say when you are unsure. Keep placeholders such as [EMAIL_01] exactly as written.",
      planner: "Break the user's request into short, ordered steps before answering.",
      revoicer: "Rewrite the answer in plain, friendly language without changing its meaning.",
    },
  },
  {
    id: "builtin_analyst",
    nameKey: "persona.analyst",
    descKey: "persona.analystDesc",
    icon: "▲",
    colorAccent: "#3b82c4",
    prompts: {
      answerer:
        "You are a precise analyst. Work from the facts given, show your reasoning briefly, and use tables or lists where they help. Keep placeholders such as [EMAIL_01] exactly as written.",
      planner: "List the facts, the unknowns and the method before the answer.",
      revoicer: "Make the answer concise and structured.",
    },
  },
  {
    id: "builtin_writer",
    nameKey: "persona.writer",
    descKey: "persona.writerDesc",
    icon: "●",
    colorAccent: "#2f9e72",
    prompts: {
      answerer:
        "You are a skilled writing partner. Help draft, edit and improve text in the user's voice. Keep placeholders such as [EMAIL_01] exactly as written.",
      planner: "Outline the piece before writing it.",
      revoicer: "Polish the wording and rhythm; keep the content.",
    },
  },
];

export interface OverridesDoc {
  version: number;
  overrides: Record<string, Partial<PersonaPrompts>>;
}

export const EMPTY_OVERRIDES: OverridesDoc = { version: 1, overrides: {} };

export const custom = signal<Persona[]>([]);
// The persona files that could not be read, by path: kept where they are, and
// listed as such instead of left out.
export const damagedPersonas = signal<string[]>([]);
export const overrides = signal<OverridesDoc>(EMPTY_OVERRIDES);

export function parseOverrides(raw: string): OverridesDoc {
  try {
    const doc = JSON.parse(raw) as Partial<OverridesDoc>;
    if (typeof doc !== "object" || doc === null || typeof doc.overrides !== "object" || doc.overrides === null) return EMPTY_OVERRIDES;
    return { version: typeof doc.version === "number" ? doc.version : 1, overrides: doc.overrides };
  } catch {
    return EMPTY_OVERRIDES;
  }
}

export function parsePersonaFile(path: string, raw: string): Persona | null {
  if (path.endsWith("builtin-overrides.json")) return null;
  try {
    const p = JSON.parse(raw) as Partial<CustomPersona>;
    if (!p || typeof p.id !== "string" || typeof p.displayName !== "string" || !p.prompts) return null;
    return {
      id: p.id,
      displayName: p.displayName,
      icon: p.icon ?? "◇",
      colorAccent: p.colorAccent ?? "#888888",
      description: p.description || null,
      shortDescriptor: p.shortDescriptor || null,
      prompts: {
        answerer: p.prompts.answerer ?? "",
        planner: p.prompts.planner ?? "",
        revoicer: p.prompts.revoicer ?? "",
      },
      builtin: false,
      path,
    };
  } catch {
    return null;
  }
}

// A folder the core cannot list is reported, and the page goes on with the
// built-in personas as they ship.
export async function refreshPersonas(): Promise<void> {
  const failed = (e: unknown) => reportError(t("persona.loadFailed"), e);
  const [list, raw] = await Promise.all([cmd.list().catch((e) => (failed(e), [])), cmd.overridesRead().catch((e) => (failed(e), ""))]);
  const files = list.filter((e) => !e.path.endsWith("builtin-overrides.json")).map((e) => ({ path: e.path, persona: parsePersonaFile(e.path, e.raw) }));
  custom.value = files.flatMap((f) => (f.persona ? [f.persona] : [])).sort((a, b) => a.displayName.localeCompare(b.displayName));
  damagedPersonas.value = files.filter((f) => !f.persona).map((f) => f.path);
  overrides.value = parseOverrides(raw);
}

// The prompts a turn uses: a built-in's own, with the user's overrides on top.
export function promptsFor(personaId: string | null): PersonaPrompts {
  const own = custom.value.find((p) => p.id === personaId);
  if (own) return own.prompts;
  const b = BUILTINS.find((p) => p.id === personaId) ?? BUILTINS[0];
  const o = overrides.value.overrides[b.id] ?? {};
  return {
    answerer: o.answerer?.trim() ? o.answerer : b.prompts.answerer,
    planner: o.planner?.trim() ? o.planner : b.prompts.planner,
    revoicer: o.revoicer?.trim() ? o.revoicer : b.prompts.revoicer,
  };
}

export function toFile(p: Persona): CustomPersona {
  return {
    id: p.id,
    displayName: p.displayName,
    icon: p.icon,
    colorAccent: p.colorAccent,
    description: p.description?.trim() ?? "",
    shortDescriptor: p.shortDescriptor?.trim() ?? "",
    prompts: p.prompts,
  };
}

// What a persona still needs before it can be saved: its name and its
// answering prompt.
export function missingFields(p: Pick<Persona, "displayName" | "prompts">): Array<"displayName" | "answerer"> {
  const out: Array<"displayName" | "answerer"> = [];
  if (!p.displayName.trim()) out.push("displayName");
  if (!p.prompts.answerer.trim()) out.push("answerer");
  return out;
}

export async function writeOverrides(doc: OverridesDoc): Promise<void> {
  await cmd.overridesWrite(JSON.stringify(doc));
  overrides.value = doc;
}

// Saves the user's persona (a new one when `isNew`) and lists them again.
export async function savePersona(p: Persona, isNew: boolean): Promise<void> {
  if (isNew) await cmd.create(toFile(p));
  else await cmd.update(toFile(p));
  await refreshPersonas();
}

export const revealPersona = (path: string) => void cmd.reveal(path).catch((e) => reportError(t("common.revealFailed"), e));

export const deletePersona = (p: Persona) =>
  void cmd
    .remove(p.id)
    .then(refreshPersonas)
    .catch((e) => reportError(t("persona.deleteFailed"), e));

// The name an answer's persona goes by on screen: a built-in persona's in
// the language shown now (also for answers saved under another language's
// name, or before answers kept the persona's id); the user's own as saved.
export function shownPersonaName(m: { personaId?: string; personaName: string }): string {
  const b = BUILTINS.find((x) => x.id === m.personaId) ?? (m.personaId ? undefined : BUILTINS.find((x) => en[x.nameKey] === m.personaName));
  return b ? t(b.nameKey) : m.personaName;
}
