// First run: the language, then the consent with its five boxes and the
// legal documents, sealed once accepted.
import { useSignal } from "@preact/signals";
import { shell } from "../../bridge/commands";
import type { ConsentCheckboxes } from "../../bridge/types";
import { seal } from "../../state/seal";
import { APP_VERSION, CONSENT_VERSION, phase, saveNow, state } from "../../state/store";
import { phaseFor } from "../../state/phase";
import type { MessageKey } from "../../i18n/en";
import { LOCALES, locale, setLocale, t } from "../../i18n/i18n";
import { Button, Modal } from "../../ui/controls";
import { Icon } from "../../ui/icons";

export function Centered({ children, wide }: { children: preact.ComponentChildren; wide?: boolean }) {
  return (
    <div class="centered">
      <div class={`onboard-card ${wide ? "is-wide" : ""}`}>{children}</div>
    </div>
  );
}

export function LanguageStep() {
  const choose = async (id: string) => {
    setLocale(id);
    const s = state.value;
    if (!s) return;
    state.value = { ...s, preferences: { ...s.preferences, locale: id, firstRunLanguageChosen: true } };
    await saveNow();
    phase.value = phaseFor(state.value!, false);
  };
  return (
    <Centered>
      <div class="onboard-mark" aria-hidden="true" />
      <h1>{t("onboard.welcome")}</h1>
      <p class="lead">{t("onboard.chooseLanguage")}</p>
      <div class="language-grid">
        {LOCALES.map((l) => (
          <button
            type="button"
            key={l.id}
            class={`language-option ${locale.value === l.id ? "is-current" : ""}`}
            lang={l.id}
            onClick={() => void choose(l.id)}
          >
            <span class="language-name">{l.name}</span>
            <span class="language-code">{l.id.toUpperCase()}</span>
          </button>
        ))}
      </div>
    </Centered>
  );
}

const BOXES: Array<{ key: keyof ConsentCheckboxes; label: MessageKey }> = [
  { key: "aiDisclosure", label: "consent.aiDisclosure" },
  { key: "localProcessing", label: "consent.localProcessing" },
  { key: "externalApiRedaction", label: "consent.externalApiRedaction" },
  { key: "executionRisks", label: "consent.executionRisks" },
  { key: "rightsAcknowledged", label: "consent.rightsAcknowledged" },
];

export const LEGAL_DOCS: Array<{ key: string; label: MessageKey }> = [
  { key: "terms", label: "legal.terms" },
  { key: "privacy_policy", label: "legal.privacy" },
  { key: "ai_disclosure", label: "legal.aiDisclosure" },
  { key: "oss_licenses", label: "legal.oss" },
  { key: "about", label: "legal.about" },
];

export function assetUrl(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`;
}

export function LegalViewer({ doc, onClose }: { doc: { key: string; label: MessageKey }; onClose: () => void }) {
  const url = useSignal<string | null>(null);
  const failed = useSignal(false);
  if (url.value === null && !failed.value) {
    shell
      .legalAssetUrl(doc.key)
      .then((p) => (url.value = assetUrl(p)))
      .catch(() => (failed.value = true));
  }
  return (
    <Modal title={t(doc.label)} onClose={onClose} wide>
      {failed.value ? (
        <p class="muted">{t("legal.unavailable")}</p>
      ) : (
        <div class="legal-box">
          {/* The spinner lies under the frame until the viewer paints over it:
              WebKit's PDF viewer does not tell the page when the document is in.
              Its annotation tools are hidden by the window itself. */}
          <div class="legal-loading">
            <span class="spinner" aria-label={t("common.loading")} />
          </div>
          {url.value && <iframe class="legal-frame" src={url.value} title={t(doc.label)} />}
        </div>
      )}
    </Modal>
  );
}

export function ConsentStep() {
  const boxes = useSignal<ConsentCheckboxes>({
    aiDisclosure: false,
    localProcessing: false,
    externalApiRedaction: false,
    executionRisks: false,
    rightsAcknowledged: false,
  });
  const viewing = useSignal<(typeof LEGAL_DOCS)[number] | null>(null);
  const busy = useSignal(false);
  const all = BOXES.every((b) => boxes.value[b.key]);

  const accept = async () => {
    const s = state.value;
    if (!s || !all) return;
    busy.value = true;
    const consent = {
      version: CONSENT_VERSION,
      userId: s.profile.profileId || "local",
      acceptedAt: new Date().toISOString(),
      locale: locale.value,
      appVersion: APP_VERSION,
      checkboxes: boxes.value,
    };
    state.value = { ...s, consent };
    await saveNow();
    await seal("audit.consent.accepted", { ...consent });
    busy.value = false;
    phase.value = phaseFor(state.value!, false);
  };

  return (
    <Centered wide>
      <h1>{t("consent.title")}</h1>
      <p class="lead">{t("consent.lead")}</p>
      <ul class="consent-list">
        {BOXES.map((b) => (
          <li key={b.key}>
            <label class="check-row">
              <input
                type="checkbox"
                checked={boxes.value[b.key]}
                onChange={(e) => (boxes.value = { ...boxes.value, [b.key]: (e.currentTarget as HTMLInputElement).checked })}
              />
              <span>{t(b.label)}</span>
            </label>
          </li>
        ))}
      </ul>
      <div class="legal-links">
        <span class="muted">{t("consent.readDocs")}</span>
        {LEGAL_DOCS.map((d) => (
          <button type="button" class="link" key={d.key} onClick={() => (viewing.value = d)}>
            <Icon name="knowledge" size={14} />
            {t(d.label)}
          </button>
        ))}
      </div>
      <div class="onboard-actions">
        <span class="muted">{t("consent.count", { n: BOXES.filter((b) => boxes.value[b.key]).length, total: BOXES.length })}</span>
        <Button variant="primary" disabled={!all || busy.value} onClick={() => void accept()}>
          {t("consent.accept")}
        </Button>
      </div>
      {viewing.value && <LegalViewer doc={viewing.value} onClose={() => (viewing.value = null)} />}
    </Centered>
  );
}
