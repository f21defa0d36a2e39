// The list of chat sessions: active and archive, filter, new, and each
// session's menu (rename, archive or restore, export, delete).
import { useSignal } from "@preact/signals";
import { useEffect, useRef } from "preact/hooks";
import { formatDateTime, t } from "../../i18n/i18n";
import { Button, Confirm, IconButton } from "../../ui/controls";
import { Icon } from "../../ui/icons";
import { live } from "../chat/state";
import { type SessionMeta, filterSessions } from "./model";
import {
  activeList,
  archiveList,
  archiveSession,
  currentId,
  deleteSession,
  exportSession,
  listView,
  messages,
  newChat,
  openSession,
  renameSession,
  restoreSession,
} from "./store";

export const sessionFilter = { focus: () => undefined as void };

function SessionItem({ s, onAsk }: { s: SessionMeta; onAsk: (s: SessionMeta) => void }) {
  const menu = useSignal(false);
  const renaming = useSignal(false);
  const title = useSignal(s.title);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (renaming.value) input.current?.select();
  }, [renaming.value]);
  useEffect(() => {
    if (!menu.value) return;
    const close = (e: MouseEvent) => {
      if (!(e.target as Element).closest(`[data-session="${s.id}"]`)) menu.value = false;
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [menu.value]);

  const act = (f: () => unknown) => () => {
    menu.value = false;
    f();
  };
  const active = currentId.value === s.id;
  return (
    <li class={`session ${active ? "is-active" : ""}`} data-session={s.id}>
      {renaming.value ? (
        <form
          class="session-rename"
          onSubmit={(e) => {
            e.preventDefault();
            renaming.value = false;
            void renameSession(s, title.value);
          }}
        >
          <input
            ref={input}
            class="input input-small"
            aria-label={t("sessions.rename")}
            value={title.value}
            onInput={(e) => (title.value = e.currentTarget.value)}
            onBlur={() => {
              renaming.value = false;
              void renameSession(s, title.value);
            }}
            onKeyDown={(e) => e.key === "Escape" && (renaming.value = false)}
          />
        </form>
      ) : (
        <button type="button" class="session-open" onClick={() => void openSession(s.id)} aria-current={active ? "true" : undefined}>
          <span class="session-title">{s.title || t("sessions.untitled")}</span>
          <span class="session-meta">
            {formatDateTime(s.archived && s.archivedAt ? s.archivedAt : s.updatedAt)} · {t("sessions.messages", { n: active ? Math.max(s.messageCount, messages.value.length) : s.messageCount })}
          </span>
        </button>
      )}
      <IconButton icon="more" label={t("sessions.actions")} class="session-more" onClick={() => (menu.value = !menu.value)} />
      {menu.value && (
        <div class="menu session-menu" role="menu">
          {!s.archived && (
            <button type="button" role="menuitem" onClick={act(() => ((title.value = s.title), (renaming.value = true)))}>
              <Icon name="edit" size={15} />
              {t("sessions.rename")}
            </button>
          )}
          {s.archived ? (
            <button type="button" role="menuitem" onClick={act(() => void restoreSession(s))}>
              <Icon name="restore" size={15} />
              {t("sessions.restore")}
            </button>
          ) : (
            <button type="button" role="menuitem" disabled={live.value?.sessionId === s.id} onClick={act(() => void archiveSession(s))}>
              <Icon name="archive" size={15} />
              {t("sessions.archive")}
            </button>
          )}
          <button type="button" role="menuitem" onClick={act(() => void exportSession(s, "pdf"))}>
            <Icon name="export" size={15} />
            {t("sessions.exportPdf")}
          </button>
          <button type="button" role="menuitem" onClick={act(() => void exportSession(s, "txt"))}>
            <Icon name="export" size={15} />
            {t("sessions.exportTxt")}
          </button>
          <hr />
          <button type="button" role="menuitem" class="danger" disabled={live.value?.sessionId === s.id} onClick={act(() => onAsk(s))}>
            <Icon name="trash" size={15} />
            {t("sessions.delete")}
          </button>
        </div>
      )}
    </li>
  );
}

export function Sidebar() {
  const query = useSignal("");
  const asking = useSignal<SessionMeta | null>(null);
  const filterRef = useRef<HTMLInputElement>(null);
  sessionFilter.focus = () => filterRef.current?.focus();
  const list = filterSessions(listView.value === "active" ? activeList.value : archiveList.value, query.value);
  return (
    <aside class="sidebar" aria-label={t("sessions.title")}>
      <div class="sidebar-top">
        <Button variant="primary" icon="plus" class="new-chat" onClick={newChat} title={t("sessions.newHint")}>
          {t("sessions.new")}
        </Button>
        <div class="search-box">
          <Icon name="search" size={15} />
          <input
            ref={filterRef}
            class="search-input"
            type="search"
            placeholder={t("sessions.filter")}
            aria-label={t("sessions.filter")}
            value={query.value}
            onInput={(e) => (query.value = e.currentTarget.value)}
          />
          <kbd>Ctrl K</kbd>
        </div>
        <div class="segmented" role="tablist">
          <button type="button" role="tab" aria-selected={listView.value === "active"} onClick={() => (listView.value = "active")}>
            {t("sessions.active")} <span class="count">{activeList.value.length}</span>
          </button>
          <button type="button" role="tab" aria-selected={listView.value === "archive"} onClick={() => (listView.value = "archive")}>
            {t("sessions.archiveTab")} <span class="count">{archiveList.value.length}</span>
          </button>
        </div>
      </div>
      {list.length === 0 ? (
        <p class="sidebar-empty">{query.value ? t("sessions.noMatch") : listView.value === "active" ? t("sessions.none") : t("sessions.noneArchived")}</p>
      ) : (
        <ul class="session-list">
          {list.map((s) => (
            <SessionItem key={s.id} s={s} onAsk={(x) => (asking.value = x)} />
          ))}
        </ul>
      )}
      {asking.value && (
        <Confirm
          title={t("sessions.deleteTitle")}
          body={t("sessions.deleteBody", { title: asking.value.title })}
          confirmLabel={t("sessions.delete")}
          cancelLabel={t("common.cancel")}
          danger
          onCancel={() => (asking.value = null)}
          onConfirm={() => {
            const s = asking.value!;
            asking.value = null;
            void deleteSession(s);
          }}
        />
      )}
    </aside>
  );
}
