// The page: title bar, then the first-run steps, the sign-in or the
// workbench with its module switch; the shutdown view above everything.
import { useEffect } from "preact/hooks";
import type { MessageKey } from "../i18n/en";
import { t } from "../i18n/i18n";
import { Icon, type IconName } from "../ui/icons";
import { AuditView } from "../modules/audit/AuditView";
import { ChatView, composerRef } from "../modules/chat/ChatView";
import { stopTurn } from "../modules/chat/pipeline";
import { watchRuntime } from "../modules/chat/runtime";
import { detectRuntime } from "../modules/models/model";
import { live, ragCorpus, ragEnabled } from "../state/choices";
import { inspectorOpen, personaId } from "../modules/chat/state";
import { KeysView } from "../modules/keys/KeysView";
import { loadSavedDefaults } from "../modules/keys/model";
import { KnowledgeView } from "../modules/knowledge/KnowledgeView";
import { ModelsView } from "../modules/models/ModelsView";
import { ConsentStep, LanguageStep } from "../modules/onboarding/Onboarding";
import { PersonasView } from "../modules/personas/PersonasView";
import { refreshPersonas } from "../modules/personas/model";
import { PrivacyView } from "../modules/privacy/PrivacyView";
import { CreateProfile, SignIn } from "../modules/profile/Profile";
import { Sidebar, sessionFilter } from "../modules/sessions/Sidebar";
import { chatChoices, newChat, openSession, refreshSessions } from "../modules/sessions/model";
import { SettingsView } from "../modules/settings/SettingsView";
import { ShutdownView } from "../modules/shutdown/Shutdown";
import { StatusBar } from "../modules/vitals/Vitals";
import { Notices } from "../ui/notices";
import { keyOf } from "../ui/keys";
import { wrapTab } from "../ui/tab-wrap";
import { focusHome } from "../ui/hold-focus";
import { signOut } from "../state/phase";
import { LOCK_FALLBACK, readPreferences } from "../state/preferences";
import { MODULES, type ModuleId, activeModule, phase, prefs, showModule } from "../state/store";
import { TitleBar } from "./TitleBar";

const MODULE_ICON: Record<ModuleId, IconName> = {
  chat: "chat",
  personas: "persona",
  models: "models",
  knowledge: "knowledge",
  privacy: "privacy",
  keys: "keys",
  audit: "audit",
  settings: "settings",
};

const MODULE_NAME: Record<ModuleId, MessageKey> = {
  chat: "module.chat",
  personas: "module.personas",
  models: "module.models",
  knowledge: "module.knowledge",
  privacy: "module.privacy",
  keys: "module.keys",
  audit: "module.audit",
  settings: "module.settings",
};

// What the workbench loads once the user is signed in.
export async function enterWorkbench(): Promise<void> {
  const p = prefs.value;
  // The route is the open chat's own (a new chat starts local).
  personaId.value = p?.activePersonaId ?? null;
  inspectorOpen.value = p?.inspectorOpen ?? false;
  // The collection chosen for chat stays chosen across restarts.
  ragCorpus.value = p?.activeCorpusId ?? null;
  ragEnabled.value = Boolean(p?.activeCorpusId && p.ragEnabledForActiveSession);
  // The workbench takes clicks while it loads: a chat or module the user
  // chose meanwhile stands, and the last chat opens only when none was.
  const chosen = chatChoices();
  const module = activeModule.value;
  await Promise.all([refreshSessions(), refreshPersonas(), detectRuntime(), loadSavedDefaults()]);
  const last = p?.activeSessionId;
  if (last && chatChoices() === chosen) await openSession(last);
  // The main job needs no extra click: the module's main control takes the
  // keyboard, unless the user has put it somewhere meanwhile.
  if (activeModule.value === module) focusHome();
}

function Rail() {
  return (
    <nav class="rail" aria-label={t("module.switch")}>
      {MODULES.map((m) => (
        <button
          type="button"
          key={m}
          class={`rail-item ${activeModule.value === m ? "is-active" : ""}`}
          aria-current={activeModule.value === m ? "page" : undefined}
          aria-label={t(MODULE_NAME[m])}
          data-tip={t(MODULE_NAME[m])}
          data-tip-at="right"
          data-module={m}
          onClick={() => showModule(m)}
        >
          <Icon name={MODULE_ICON[m]} size={20} />
          <span class="rail-label">{t(MODULE_NAME[m])}</span>
        </button>
      ))}
      <span class="rail-spacer" />
      <button
        type="button"
        class="rail-item"
        aria-label={t("profile.lock")}
        data-tip={t("profile.lock")}
        data-tip-at="right"
        onClick={() => void signOut("signed_out")}
      >
        <Icon name="lock" size={19} />
        <span class="rail-label">{t("profile.lockShort")}</span>
      </button>
    </nav>
  );
}

function ModuleContent() {
  switch (activeModule.value) {
    case "chat":
      return (
        <div class="chat-layout">
          <Sidebar />
          <ChatView />
        </div>
      );
    case "personas":
      return <PersonasView />;
    case "models":
      return <ModelsView />;
    case "knowledge":
      return <KnowledgeView />;
    case "privacy":
      return <PrivacyView />;
    case "keys":
      return <KeysView />;
    case "audit":
      return <AuditView />;
    case "settings":
      return <SettingsView />;
  }
}

function Workbench() {
  useEffect(() => {
    void enterWorkbench();
    return watchRuntime();
  }, []);
  return (
    <div class="workbench">
      <Rail />
      <main class="module" id="main">
        <ModuleContent />
      </main>
    </div>
  );
}

// The idle lock: no input for the time-out signs the user out.
function useIdleLock() {
  const p = prefs.value;
  const minutes = p ? readPreferences(p).lockMinutes : LOCK_FALLBACK;
  const on = (p?.idleLockScreen ?? true) && phase.value === "workbench" && minutes > 0;
  useEffect(() => {
    if (!on) return;
    let timer = setTimeout(lock, minutes * 60000);
    function lock() {
      if (live.value) {
        timer = setTimeout(lock, 60000);
        return;
      }
      void signOut("session_expired");
    }
    const reset = () => {
      clearTimeout(timer);
      timer = setTimeout(lock, minutes * 60000);
    };
    const events = ["keydown", "mousedown", "mousemove", "wheel", "touchstart"];
    for (const e of events) window.addEventListener(e, reset, { passive: true });
    return () => {
      clearTimeout(timer);
      for (const e of events) window.removeEventListener(e, reset);
    };
  }, [on, minutes]);
}

// The workbench's own keys. While a dialog is open they do nothing: the
// dialog holds what was typed into it, and a chat or module changed behind
// it would no longer be the one the dialog is about.
export function workbenchShortcut(e: KeyboardEvent): void {
  if (phase.value !== "workbench" || document.querySelector('[aria-modal="true"]')) return;
  const ctrl = e.ctrlKey || e.metaKey;
  const key = keyOf(e);
  if (ctrl && key === "n") {
    e.preventDefault();
    showModule("chat");
    newChat();
    setTimeout(() => composerRef.focus(), 0);
  } else if (ctrl && key === "k") {
    e.preventDefault();
    showModule("chat");
    setTimeout(() => sessionFilter.focus(), 0);
  } else if (key === "Escape" && live.value) {
    e.preventDefault();
    void stopTurn();
  }
}

function useShortcuts() {
  useEffect(() => {
    const onKey = workbenchShortcut;
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);
}

function useTabWrap() {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => void wrapTab(e);
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);
}

export function App() {
  useIdleLock();
  useShortcuts();
  useTabWrap();
  const p = phase.value;
  let body;
  switch (p) {
    case "booting":
      body = (
        <div class="centered">
          <span class="spinner" aria-label={t("common.loading")} />
        </div>
      );
      break;
    case "language":
      body = <LanguageStep />;
      break;
    case "consent":
      body = <ConsentStep />;
      break;
    case "profile":
      body = <CreateProfile />;
      break;
    case "locked":
      body = <SignIn />;
      break;
    case "workbench":
      body = <Workbench />;
      break;
  }
  const subtitle = p === "workbench" ? t(MODULE_NAME[activeModule.value]) : undefined;
  return (
    <div class="app">
      <TitleBar subtitle={subtitle} />
      <Notices />
      <div class="app-body">{body}</div>
      {p === "workbench" && <StatusBar />}
      <ShutdownView />
    </div>
  );
}
