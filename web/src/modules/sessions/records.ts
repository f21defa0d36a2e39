// The page's own session records: the meta text of a session and one
// transcript line per message, both JSON written by the page.

import type { Route } from "../../state/choices";

export type { Route };

export interface SessionMeta {
  id: string;
  title: string;
  personaId: string | null;
  model: string | null;
  createdAt: number;
  updatedAt: number;
  messageCount: number;
  archived: boolean;
  archivedAt: number | null;
  engineChoice: Route;
  externalSelection: { providerId: string; modelId: string } | null;
  searchSelection: { providerId: string } | null;
  // The version of each answer asked again that the reader went back to, by
  // the turn id of its first attempt; written only when there is one.
  chosenVersions?: Record<string, VersionChoice>;
}

// The attempt chosen, for as long as the turn has `of` attempts (a newer one
// shows instead).
export interface VersionChoice {
  turnId: string;
  of: number;
}

function versionChoices(v: unknown): Record<string, VersionChoice> {
  if (typeof v !== "object" || v === null) return {};
  const out: Record<string, VersionChoice> = {};
  for (const [first, c] of Object.entries(v as Record<string, Partial<VersionChoice>>)) {
    if (typeof c?.turnId === "string" && typeof c.of === "number") out[first] = { turnId: c.turnId, of: c.of };
  }
  return out;
}

export interface Placeholder {
  placeholder: string;
  category: string;
}

export interface TurnFacts {
  route: Route;
  provider?: string;
  tokensIn?: number | null;
  tokensOut?: number | null;
  latencyMs?: number;
  firstTokenMs?: number | null;
  sealHash?: string;
  chainPosition?: number;
  injection?: { verdict: string; confidence: number } | null;
  bypass?: boolean;
  piiCount?: number;
  categoryCounts?: Record<string, number>;
  placeholders?: Placeholder[];
  stopReason?: string;
  ragHits?: number;
  // The documents the answer's passages came from, each once.
  sources?: string[];
  searchResults?: number;
  // The pages the turn's web search found, as its sources.
  webSources?: Array<{ title: string; url: string }>;
  // An external turn's texts as they left: the system text (persona prompt,
  // passages, web results), then each message.
  sent?: string[];
}

export interface Message {
  id: string;
  turnId: string;
  role: "user" | "assistant";
  // What the user wrote, or the answer with its placeholders revealed.
  content: string;
  // What left the privacy filter (the user's text) or came from the model.
  cleanText?: string;
  createdAt: string;
  timestampMs: number;
  modelName: string;
  personaName: string;
  // The persona's id: a built-in one is named in the language on screen.
  personaId?: string;
  facts?: TurnFacts;
  thinking?: string;
  citations?: Array<{ url: string; title: string | null }>;
  toolCalls?: Array<{ id: string; name: string; args: string }>;
  error?: { message: string; code: string } | null;
  stopped?: boolean;
  // On a Retry's or Regenerate's question: the turn id of the first attempt
  // it asks again.
  redoOf?: string;
}

const ID_ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789";

// Session and persona ids: 12 to 48 characters of [a-z0-9_].
export function newId(prefix = "s"): string {
  const bytes = new Uint8Array(12);
  crypto.getRandomValues(bytes);
  let out = `${prefix}_${Date.now().toString(36)}_`;
  for (const b of bytes) out += ID_ALPHABET[b % ID_ALPHABET.length];
  return out.slice(0, 40);
}

export function isValidId(id: string): boolean {
  return id.length >= 12 && id.length <= 48 && /^[a-z0-9_]+$/.test(id);
}

const CROCKFORD = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// A ULID: 48 bits of milliseconds, then 80 random bits, in Crockford base 32.
export function ulid(now = Date.now()): string {
  let time = "";
  let t = now;
  for (let i = 0; i < 10; i++) {
    time = CROCKFORD[t % 32] + time;
    t = Math.floor(t / 32);
  }
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  let rand = "";
  for (let i = 0; i < 16; i++) rand += CROCKFORD[bytes[i] % 32];
  return time + rand;
}

export function parseMeta(id: string, raw: string): SessionMeta | null {
  try {
    const m = JSON.parse(raw) as Partial<SessionMeta>;
    if (typeof m !== "object" || m === null) return null;
    const chosen = versionChoices(m.chosenVersions);
    return {
      id,
      title: typeof m.title === "string" ? m.title : "",
      personaId: m.personaId ?? null,
      model: m.model ?? null,
      createdAt: Number(m.createdAt) || 0,
      updatedAt: Number(m.updatedAt) || Number(m.createdAt) || 0,
      messageCount: Number(m.messageCount) || 0,
      archived: Boolean(m.archived),
      archivedAt: m.archivedAt ?? null,
      engineChoice: m.engineChoice === "external" ? "external" : "local",
      externalSelection: m.externalSelection ?? null,
      searchSelection: m.searchSelection ?? null,
      ...(Object.keys(chosen).length ? { chosenVersions: chosen } : {}),
    };
  } catch {
    return null;
  }
}

export function metaText(m: SessionMeta): string {
  const ordered: SessionMeta = {
    id: m.id,
    title: m.title,
    personaId: m.personaId,
    model: m.model,
    createdAt: m.createdAt,
    updatedAt: m.updatedAt,
    messageCount: m.messageCount,
    archived: m.archived,
    archivedAt: m.archivedAt,
    engineChoice: m.engineChoice,
    externalSelection: m.externalSelection,
    searchSelection: m.searchSelection,
    ...(m.chosenVersions && Object.keys(m.chosenVersions).length ? { chosenVersions: m.chosenVersions } : {}),
  };
  return JSON.stringify(ordered);
}

// Every attempt of each turn, first to last, by the turn id of its first.
function allAttempts(list: readonly Message[]): Map<string, string[]> {
  const attempts = new Map<string, string[]>();
  for (const m of list) {
    if (m.role !== "user") continue;
    const first = m.redoOf ?? m.turnId;
    attempts.set(first, [...(attempts.get(first) ?? []), m.turnId]);
  }
  return attempts;
}

// The attempts of each turn that count as its versions: those that were
// answered. A failed attempt is left out where another was answered; a
// turn that only failed keeps its latest failure, so that the reason shows.
export function attemptsOf(list: readonly Message[]): Map<string, string[]> {
  const failed = new Set(list.filter((m) => m.role === "assistant" && m.error && !m.content.trim()).map((m) => m.turnId));
  const kept = new Map<string, string[]>();
  for (const [first, turns] of allAttempts(list)) {
    const answered = turns.filter((turn) => !failed.has(turn));
    kept.set(first, answered.length ? answered : [turns[turns.length - 1]]);
  }
  return kept;
}

// The messages the list shows: of a turn asked again only the version
// chosen (the latest, unless the reader went back to another), where its
// latest attempt stands.
export function shownMessages(list: readonly Message[], chosen: Readonly<Record<string, VersionChoice>>): Message[] {
  const versions = attemptsOf(list);
  const groups = new Map<string, { all: string[]; kept: string[] }>();
  for (const [first, all] of allAttempts(list)) for (const turn of all) groups.set(turn, { all, kept: versions.get(first)! });
  const ofTurn = new Map<string, Message[]>();
  for (const m of list) ofTurn.set(m.turnId, [...(ofTurn.get(m.turnId) ?? []), m]);
  const pick = (all: string[], kept: string[]) => {
    const c = chosen[all[0]];
    return c && c.of === kept.length && kept.includes(c.turnId) ? c.turnId : kept[kept.length - 1];
  };
  const out: Message[] = [];
  for (const m of list) {
    const g = groups.get(m.turnId);
    if (!g || g.all.length < 2) out.push(m);
    else if (m.role === "user" && m.turnId === g.all[g.all.length - 1]) out.push(...ofTurn.get(pick(g.all, g.kept))!);
  }
  return out;
}

export function parseLine(line: string): Message | null {
  try {
    const m = JSON.parse(line) as Message;
    if (m.role !== "user" && m.role !== "assistant") return null;
    if (typeof m.content !== "string") return null;
    return m;
  } catch {
    return null;
  }
}

// The chat as its lines hold it, in order. A line that is no message (such
// as the cut marks an older page wrote when a turn was asked again) is
// passed over, so every turn the file holds is shown.
export function readTranscript(lines: string[]): Message[] {
  return lines.map(parseLine).filter((m): m is Message => m !== null);
}

// The core answers a line that is not UTF-8 as the empty text, which no
// sound line is: their numbers, counted from 1.
export function unreadableLines(lines: string[]): number[] {
  return lines.flatMap((line, i) => (line === "" ? [i + 1] : []));
}

// Newest first; the title breaks ties so the order never flickers.
export function sortSessions(list: SessionMeta[]): SessionMeta[] {
  return [...list].sort((a, b) => b.updatedAt - a.updatedAt || a.title.localeCompare(b.title) || a.id.localeCompare(b.id));
}

export function filterSessions(list: SessionMeta[], query: string): SessionMeta[] {
  const q = query.trim().toLowerCase();
  if (!q) return list;
  return list.filter((s) => s.title.toLowerCase().includes(q));
}

// A title from the first words of the first message.
export function titleFrom(text: string, max = 48): string {
  // A placeholder names its kind, not the filter's count: "[EMAIL_02]" reads
  // "[email]", and the title never holds the value itself.
  const one = text
    .replace(/\[([A-Z][A-Z0-9_]*?)_\d+\]/g, (_, kind: string) => `[${kind.toLowerCase().replace(/_/g, " ")}]`)
    .replace(/\s+/g, " ")
    .trim();
  if (one.length <= max) return one;
  const cut = one.slice(0, max);
  const space = cut.lastIndexOf(" ");
  return `${space > max / 2 ? cut.slice(0, space) : cut}…`;
}

// The placeholders of a scrubbed text, each once, in order of appearance.
export function placeholdersIn(clean: string): Placeholder[] {
  const seen = new Set<string>();
  const out: Placeholder[] = [];
  for (const m of clean.matchAll(/\[([A-Z][A-Z0-9_]*?)_(\d+)\]/g)) {
    if (seen.has(m[0])) continue;
    seen.add(m[0]);
    out.push({ placeholder: m[0], category: m[1] });
  }
  return out;
}

const PLACEHOLDER = /\[([A-Z][A-Z0-9_]*?)_(\d+)\]/g;
// Past this many distinct placeholders the two texts are not lined up (the
// match could take too long); the originals are simply not shown.
const MAX_ALIGNED = 24;

// What each placeholder of `clean` stands for in `shown`, the same text with
// the originals put back (what the user wrote, or the revealed answer); a
// placeholder left as it was stands for itself. Null when the texts do not
// line up.
export function placeholderValues(clean: string, shown: string): Map<string, string> | null {
  const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const names = new Map<string, string>();
  let pattern = "^";
  let at = 0;
  for (const m of clean.matchAll(PLACEHOLDER)) {
    pattern += escape(clean.slice(at, m.index));
    const known = names.get(m[0]);
    if (known) pattern += `\\k<${known}>`;
    else {
      const name = `p${names.size}`;
      names.set(m[0], name);
      pattern += `(?<${name}>[\\s\\S]+?)`;
    }
    at = m.index + m[0].length;
  }
  if (names.size > MAX_ALIGNED) return null;
  pattern += `${escape(clean.slice(at))}$`;
  const hit = new RegExp(pattern).exec(shown);
  if (!hit) return null;
  const out = new Map<string, string>();
  for (const [placeholder, name] of names) out.set(placeholder, hit.groups?.[name] ?? placeholder);
  return out;
}

// The originals an answer got back in place of its placeholders.
export function restoredWords(m: Pick<Message, "content" | "cleanText">): string[] {
  if (!m.cleanText || m.cleanText === m.content) return [];
  const values = placeholderValues(m.cleanText, m.content);
  if (!values) return [];
  return [...new Set([...values].filter(([p, v]) => p !== v).map(([, v]) => v))];
}
