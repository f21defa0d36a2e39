// The list of chat sessions: active and archive, filter, new, and each
// session's menu (rename, archive or restore, export, delete).
import { type Signal, useSignal } from "@preact/signals";
import { useEffect, useRef } from "preact/hooks";
import { formatDateTime, t } from "../../i18n/i18n";
import { Button, Confirm, IconButton, Menu } from "../../ui/controls";
import { Icon, type IconName } from "../../ui/icons";
import { keyOf } from "../../ui/keys";
import { live } from "../../state/choices";
import { type SessionMeta, filterSessions } from "./records";
import {
  activeList,
  archiveList,
  archiveSession,
  currentId,
  damagedIds,
  deleteSession,
  exportSession,
  listView,
  shown,
  newChat,
  openSession,
  renameSession,
  restoreSession,
} from "./model";

export const sessionFilter = { focus: () => undefined as void };

function MenuItem({ icon, label, danger, disabled, onClick }: { icon: IconName; label: string; danger?: boolean; disabled?: boolean; onClick: () => void }) {
  return (
    <button type="button" role="menuitem" class={danger ? "danger" : undefined} disabled={disabled} onClick={onClick}>
      <Icon name={icon} size={15} />
      {label}
    </button>
  );
}

// A session's menu; each choice closes it before it acts.
function SessionMenu({ s, menu, onRename, onAsk }: { s: SessionMeta; menu: Signal<boolean>; onRename: () => void; onAsk: (s: SessionMeta) => void }) {
  const act = (f: () => unknown) => () => {
    menu.value = false;
    f();
  };
  const streaming = live.value?.sessionId === s.id;
  return (
    <Menu class="session-menu" onClose={() => (menu.value = false)}>
      {!s.archived && <MenuItem icon="edit" label={t("sessions.rename")} onClick={act(onRename)} />}
      {s.archived ? (
        <MenuItem icon="restore" label={t("sessions.restore")} onClick={act(() => void restoreSession(s))} />
      ) : (
        <MenuItem icon="archive" label={t("sessions.archive")} disabled={streaming} onClick={act(() => void archiveSession(s))} />
      )}
      <MenuItem icon="export" label={t("sessions.exportPdf")} onClick={act(() => void exportSession(s, "pdf"))} />
      <MenuItem icon="export" label={t("sessions.exportTxt")} onClick={act(() => void exportSession(s, "txt"))} />
      <hr />
      <MenuItem icon="trash" label={t("sessions.delete")} danger disabled={streaming} onClick={act(() => onAsk(s))} />
    </Menu>
  );
}

// Puts the focus on a chat's row once the list shows it, or on "New chat"
// when there is none: a row that goes away must not leave it on the page.
function focusRow(id: string | null): void {
  setTimeout(() => {
    const row = id ? document.querySelector<HTMLElement>(`[data-session="${id}"] .session-open`) : null;
    (row ?? document.querySelector<HTMLElement>(".sidebar .new-chat"))?.focus();
  }, 0);
}

// The title in place, saved on Enter or when the field loses focus; Enter and
// Escape give the focus back to the row.
function RenameField({ s, title, renaming }: { s: SessionMeta; title: Signal<string>; renaming: Signal<boolean> }) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.select(), []);
  const save = async () => {
    if (!renaming.value) return;
    renaming.value = false;
    await renameSession(s, title.value);
  };
  return (
    <form
      class="session-rename"
      onSubmit={(e) => {
        e.preventDefault();
        // Saved, the chat is the newest: its row moves to the top of the
        // list, and a moved row loses the focus, so it is given it again.
        focusRow(s.id);
        void save().then(() => focusRow(s.id));
      }}
    >
      <input
        ref={input}
        class="input input-small"
        aria-label={t("sessions.rename")}
        value={title.value}
        onInput={(e) => (title.value = e.currentTarget.value)}
        onBlur={() => void save()}
        onKeyDown={(e) => {
          if (keyOf(e) !== "Escape") return;
          renaming.value = false;
          focusRow(s.id);
        }}
      />
    </form>
  );
}

function SessionItem({ s, onAsk }: { s: SessionMeta; onAsk: (s: SessionMeta) => void }) {
  const menu = useSignal(false);
  const renaming = useSignal(false);
  const title = useSignal(s.title);
  useEffect(() => {
    if (!menu.value) return;
    const close = (e: MouseEvent) => {
      if (!(e.target as Element).closest(`[data-session="${s.id}"]`)) menu.value = false;
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [menu.value]);

  const active = currentId.value === s.id;
  return (
    <li class={`session ${active ? "is-active" : ""}`} data-session={s.id}>
      {renaming.value ? (
        <RenameField s={s} title={title} renaming={renaming} />
      ) : (
        <button type="button" class="session-open" onClick={() => void openSession(s.id)} aria-current={active ? "true" : undefined}>
          <span class="session-title">{s.title || t("sessions.untitled")}</span>
          <span class="session-meta">
            {formatDateTime(s.archived && s.archivedAt ? s.archivedAt : s.updatedAt)} ·{" "}
            {t("sessions.messages", { n: active ? shown.value.length : s.messageCount })}
          </span>
        </button>
      )}
      <IconButton
        icon="more"
        label={t("sessions.actions")}
        class="session-more"
        aria-haspopup="menu"
        aria-expanded={menu.value}
        onClick={() => (menu.value = !menu.value)}
      />
      {menu.value && <SessionMenu s={s} menu={menu} onRename={() => ((title.value = s.title), (renaming.value = true))} onAsk={onAsk} />}
    </li>
  );
}

export function Sidebar() {
  const query = useSignal("");
  const asking = useSignal<SessionMeta | null>(null);
  const filterRef = useRef<HTMLInputElement>(null);
  sessionFilter.focus = () => filterRef.current?.focus();
  const list = filterSessions(listView.value === "active" ? activeList.value : archiveList.value, query.value);
  const damaged = damagedIds.value[listView.value];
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
      {damaged.length > 0 && (
        <div class="sidebar-notes">
          {damaged.map((id) => (
            <p key={id} class="sidebar-damaged" role="note">
              <Icon name="warning" size={15} />
              <span>{t("sessions.damaged", { files: `sessions/${listView.value}/${id}.meta.json, ${id}.jsonl` })}</span>
            </p>
          ))}
        </div>
      )}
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
            // The focus goes to the chat after the deleted one (or before it, at the end).
            const at = list.findIndex((x) => x.id === s.id);
            const next = list[at + 1] ?? list[at - 1] ?? null;
            void deleteSession(s).then(() => focusRow(next?.id ?? null));
          }}
        />
      )}
    </aside>
  );
}
