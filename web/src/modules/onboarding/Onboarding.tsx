// First run: the language, then the consent with its five boxes and the
// legal documents, sealed once accepted.
import { useSignal } from "@preact/signals";
import { useEffect, useRef } from "preact/hooks";
import type { ConsentCheckboxes } from "../../bridge/types";
import type { MessageKey } from "../../i18n/en";
import { LOCALES, locale, t } from "../../i18n/i18n";
import { Button, Modal } from "../../ui/controls";
import { fromFrameIn } from "../../ui/hold-focus";
import { Icon } from "../../ui/icons";
import { acceptConsent, chooseLanguage, legalDocUrl } from "./model";

export function Centered({ children, wide }: { children: preact.ComponentChildren; wide?: boolean }) {
  return (
    <div class="centered">
      <div class={`onboard-card ${wide ? "is-wide" : ""}`}>{children}</div>
    </div>
  );
}

export function LanguageStep() {
  // The card's choice has the focus from the start: a keyboard user picks
  // the language without first passing every control of the window.
  const grid = useRef<HTMLDivElement>(null);
  useEffect(
    () => (grid.current?.querySelector<HTMLButtonElement>(".is-current") ?? grid.current?.querySelector<HTMLButtonElement>(".language-option"))?.focus(),
    [],
  );
  return (
    <Centered>
      <div class="onboard-mark" aria-hidden="true" />
      <h1>{t("onboard.welcome")}</h1>
      <p class="lead">{t("onboard.chooseLanguage")}</p>
      <div class="language-grid" ref={grid}>
        {LOCALES.map((l) => (
          <button
            type="button"
            key={l.id}
            class={`language-option ${locale.value === l.id ? "is-current" : ""}`}
            lang={l.id}
            onClick={() => void chooseLanguage(l.id)}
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

export function LegalViewer({ doc, onClose }: { doc: { key: string; label: MessageKey }; onClose: () => void }) {
  const url = useSignal<string | null>(null);
  const failed = useSignal(false);
  const loaded = useSignal(false);
  const box = useRef<HTMLDivElement>(null);
  if (url.value === null && !failed.value) {
    // A document the core cannot find is said unavailable in the viewer.
    legalDocUrl(doc.key)
      .then((u) => (url.value = u))
      .catch(() => (failed.value = true));
  }
  // The PDF viewer sends no load event: it says when the document's text is shown.
  useEffect(() => {
    const heard = (e: MessageEvent) => {
      const said = e.data as { documentShown?: unknown } | null;
      if (typeof said?.documentShown === "string" && fromFrameIn(box.current, e.source)) loaded.value = true;
    };
    window.addEventListener("message", heard);
    return () => window.removeEventListener("message", heard);
  }, []);
  return (
    // The Close after the document gives Tab, leaving the document's frame,
    // a control of the dialog to land on.
    <Modal title={t(doc.label)} onClose={onClose} wide footer={<Button onClick={onClose}>{t("common.close")}</Button>}>
      {failed.value ? (
        <p class="muted">{t("legal.unavailable")}</p>
      ) : (
        <div class="legal-box" aria-busy={!loaded.value} ref={box}>
          {/* The loading sign covers the frame until the frame's document is
              shown; the viewer's annotation tools are hidden by the window itself. */}
          {url.value && <iframe class="legal-frame" src={url.value} title={t(doc.label)} onLoad={() => (loaded.value = true)} />}
          {!loaded.value && (
            <div class="legal-loading" role="status">
              <span class="spinner" aria-hidden="true" />
              <span>{t("legal.loading")}</span>
            </div>
          )}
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
    if (!all) return;
    busy.value = true;
    await acceptConsent(boxes.value);
    busy.value = false;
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
