// Chat sessions: the two lists, the open conversation and the actions on a
// session. The core keeps the files; the page sorts and seals.
import { batch, computed, signal } from "@preact/signals";
import { type Scope, sessions as cmd } from "../../bridge/commands";
import { BridgeError } from "../../bridge/core";
import { dialog } from "../../bridge/shell";
import { notifyExported } from "../../state/exported";
import { seal } from "../../state/seal";
import { notify, profileId, reportError, state, updatePrefs } from "../../state/store";
import { locale, t } from "../../i18n/i18n";
import {
  type Message,
  type SessionMeta,
  type VersionChoice,
  metaText,
  newId,
  parseMeta,
  readTranscript,
  shownMessages,
  sortSessions,
  unreadableLines,
} from "./records";

export const activeList = signal<SessionMeta[]>([]);
export const archiveList = signal<SessionMeta[]>([]);
export const currentId = signal<string | null>(null);
export const messages = signal<Message[]>([]);
// The version of each answer asked again that the reader went back to, of
// the open chat, by the turn id of its first attempt.
export const chosenAttempts = signal<Record<string, VersionChoice>>({});
// The open chat as it reads: a turn asked again once, with its version chosen.
export const shown = computed(() => shownMessages(messages.value, chosenAttempts.value));
export const listView = signal<Scope>("active");
// The numbers of the open chat's lines that could not be read; the file
// keeps them as they are.
export const skippedLines = signal<number[]>([]);
// Chats whose meta file could not be read, by scope: their files stay where
// they are, and the list says so instead of leaving them out.
export const damagedIds = signal<Record<Scope, string[]>>({ active: [], archive: [] });

// Counts the chats opened, begun and made, so that a load which ends later
// can tell the user has chosen one meanwhile.
let chatsChosen = 0;
export function chatChoices(): number {
  return chatsChosen;
}

function readList(entries: Array<{ id: string; metaRaw: string }>): { listed: SessionMeta[]; damaged: string[] } {
  const listed: SessionMeta[] = [];
  const damaged: string[] = [];
  for (const e of entries) {
    const meta = parseMeta(e.id, e.metaRaw);
    if (meta) listed.push(meta);
    else damaged.push(e.id);
  }
  return { listed: sortSessions(listed), damaged: damaged.sort() };
}

// A list the core cannot read shows as empty, and the user is told. A chat
// made while the lists were read stays listed.
export async function refreshSessions(): Promise<void> {
  const failed = (e: unknown) => (reportError(t("sessions.listFailed"), e), []);
  const started = Date.now();
  const [a, b] = await Promise.all([cmd.listActive().catch(failed), cmd.listArchive().catch(failed)]);
  const active = readList(a);
  const archive = readList(b);
  const made = activeList.value.filter((m) => m.createdAt >= started && !active.listed.some((l) => l.id === m.id));
  activeList.value = sortSessions([...made, ...active.listed]);
  archiveList.value = archive.listed;
  damagedIds.value = { active: active.damaged, archive: archive.damaged };
}

export function currentMeta(): SessionMeta | null {
  const id = currentId.value;
  if (!id) return null;
  return activeList.value.find((s) => s.id === id) ?? archiveList.value.find((s) => s.id === id) ?? null;
}

export function scopeOf(id: string): Scope {
  return archiveList.value.some((s) => s.id === id) ? "archive" : "active";
}

export async function openSession(id: string): Promise<void> {
  chatsChosen++;
  const scope = scopeOf(id);
  currentId.value = id;
  updatePrefs({ activeSessionId: id });
  try {
    const lines = await cmd.load(id, scope);
    if (currentId.value !== id) return;
    batch(() => {
      messages.value = readTranscript(lines);
      chosenAttempts.value = currentMeta()?.chosenVersions ?? {};
      skippedLines.value = unreadableLines(lines);
    });
  } catch (e) {
    messages.value = [];
    chosenAttempts.value = {};
    skippedLines.value = [];
    // A listed chat whose first message was never written opens empty.
    if (!(e instanceof BridgeError && e.code === "session_not_found" && currentMeta())) reportError(t("sessions.loadFailed"), e);
  }
}

// A blank conversation; the session is written when its first message is.
export function newChat(): void {
  chatsChosen++;
  currentId.value = null;
  messages.value = [];
  chosenAttempts.value = {};
  skippedLines.value = [];
  listView.value = "active";
  updatePrefs({ activeSessionId: null });
}

export async function createSession(title: string, base: Partial<SessionMeta>): Promise<SessionMeta> {
  const now = Date.now();
  const meta: SessionMeta = {
    id: newId("s"),
    title,
    personaId: base.personaId ?? null,
    model: base.model ?? null,
    createdAt: now,
    updatedAt: now,
    messageCount: 0,
    archived: false,
    archivedAt: null,
    engineChoice: base.engineChoice ?? "local",
    externalSelection: base.externalSelection ?? null,
    searchSelection: base.searchSelection ?? null,
  };
  await cmd.createMeta(meta.id, metaText(meta));
  chatsChosen++;
  activeList.value = sortSessions([meta, ...activeList.value]);
  currentId.value = meta.id;
  updatePrefs({ activeSessionId: meta.id });
  void seal("audit.session.created", { sessionId: meta.id, createdAt: now });
  return meta;
}

export async function saveMeta(meta: SessionMeta): Promise<void> {
  const scope: Scope = meta.archived ? "archive" : "active";
  await cmd.updateMeta(meta.id, scope, metaText(meta));
  const replace = (list: SessionMeta[]) => sortSessions(list.map((s) => (s.id === meta.id ? meta : s)));
  if (meta.archived) archiveList.value = replace(archiveList.value);
  else activeList.value = replace(activeList.value);
}

export async function appendMessage(sessionId: string, m: Message): Promise<void> {
  await cmd.append(sessionId, JSON.stringify(m));
}

// The version the reader went back to, kept with the chat so that it is the
// one shown and sent on after a restart too.
export async function chooseVersion(first: string, choice: VersionChoice): Promise<void> {
  chosenAttempts.value = { ...chosenAttempts.value, [first]: choice };
  const meta = currentMeta();
  if (!meta) return;
  await saveMeta({ ...meta, chosenVersions: chosenAttempts.value }).catch((e: unknown) => reportError(t("sessions.versionFailed"), e));
}

export async function renameSession(meta: SessionMeta, title: string): Promise<void> {
  const clean = title.trim();
  if (!clean || clean === meta.title) return;
  try {
    await saveMeta({ ...meta, title: clean, updatedAt: Date.now() });
  } catch (e) {
    reportError(t("sessions.renameFailed"), e);
  }
}

export async function archiveSession(meta: SessionMeta): Promise<void> {
  try {
    const now = Date.now();
    const moved: SessionMeta = { ...meta, archived: true, archivedAt: now };
    await cmd.updateMeta(meta.id, "active", metaText(moved));
    await cmd.archive(meta.id);
    activeList.value = activeList.value.filter((s) => s.id !== meta.id);
    archiveList.value = sortSessions([moved, ...archiveList.value]);
    if (currentId.value === meta.id) newChat();
    void seal("audit.session.archived", { sessionId: meta.id, archivedAt: now });
    notify({ tone: "success", title: t("sessions.archived", { title: meta.title }) });
  } catch (e) {
    reportError(t("sessions.archiveFailed"), e);
  }
}

export async function restoreSession(meta: SessionMeta): Promise<void> {
  try {
    await cmd.restore(meta.id);
    const back: SessionMeta = { ...meta, archived: false, archivedAt: null };
    await cmd.updateMeta(meta.id, "active", metaText(back));
    archiveList.value = archiveList.value.filter((s) => s.id !== meta.id);
    activeList.value = sortSessions([back, ...activeList.value]);
    void seal("audit.session.restored", { sessionId: meta.id, restoredAt: Date.now() });
    notify({ tone: "success", title: t("sessions.restored", { title: meta.title }) });
  } catch (e) {
    reportError(t("sessions.restoreFailed"), e);
  }
}

export async function deleteSession(meta: SessionMeta): Promise<void> {
  try {
    await cmd.remove(meta.id, meta.archived ? "archive" : "active");
    activeList.value = activeList.value.filter((s) => s.id !== meta.id);
    archiveList.value = archiveList.value.filter((s) => s.id !== meta.id);
    if (currentId.value === meta.id) newChat();
    void seal("audit.session.deleted", { sessionId: meta.id });
  } catch (e) {
    reportError(t("sessions.deleteFailed"), e);
  }
}

function safeFileName(title: string): string {
  const base = title
    .replace(/[\\/:*?"<>|\u0000-\u001f]+/g, " ")
    .trim()
    .slice(0, 60);
  return base || "ormalux-chat";
}

// Asks for the file first; nothing is written when the user cancels.
export async function exportSession(meta: SessionMeta, format: "pdf" | "txt"): Promise<boolean> {
  const filter = format === "pdf" ? { name: "PDF Document", extensions: ["pdf"] } : { name: "Text Transcript", extensions: ["txt"] };
  let path: string | null;
  try {
    path = await dialog.save(t("sessions.exportTitle"), `${safeFileName(meta.title)}.${format}`, [filter]);
  } catch (e) {
    reportError(t("sessions.exportFailed"), e);
    return false;
  }
  if (!path) return false;
  const request = {
    id: meta.id,
    scope: (meta.archived ? "archive" : "active") as Scope,
    format,
    locale: locale.value,
    exporterName: state.value?.profile.displayName || profileId.value,
    sessionTitle: meta.title,
    sessionCreatedMs: meta.createdAt,
    destPath: path,
  };
  try {
    const r = format === "pdf" ? await cmd.exportPdf(request) : await cmd.exportTxt(request);
    void seal("audit.session.exported", { sessionId: meta.id, format, bytes: r.bytesWritten });
    notifyExported(t("sessions.exported", { count: r.messageCount }), path);
    return true;
  } catch (e) {
    reportError(t("sessions.exportFailed"), e);
    return false;
  }
}
