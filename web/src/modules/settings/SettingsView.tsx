// Settings: appearance and accessibility, the lock, the language, live
// vitals and the update check, saved as they change.
import { ACCENTS, FONTS, FONT_SIZES, THEMES, applyAppearance } from "../../state/appearance";
import { prefs, updatePrefs } from "../../state/store";
import type { ShellPreferences } from "../../bridge/types";
import type { MessageKey } from "../../i18n/en";
import { LOCALES, setLocale, t } from "../../i18n/i18n";
import { Card, Field, PageHeader, Select, Switch } from "../../ui/controls";
import { LEGAL_DOCS, LegalViewer } from "../onboarding/Onboarding";
import { UpdatesCard } from "../updates/Updates";
import { useSignal } from "@preact/signals";

export const LOCK_TIMEOUTS = [5, 10, 15, 30, 60];

export function change(c: Partial<ShellPreferences>): void {
  updatePrefs(c);
  const p = prefs.value;
  if (p) applyAppearance(p);
  if (c.locale) setLocale(c.locale);
}

function AppearanceCard({ p }: { p: ShellPreferences }) {
  return (
    <Card title={t("settings.appearance")}>
      <Field label={t("settings.theme")}>
        <div class="segmented" role="radiogroup" aria-label={t("settings.theme")}>
          {THEMES.map((th) => (
            <button type="button" role="radio" key={th} aria-checked={p.themeMode === th} onClick={() => change({ themeMode: th })}>
              {t(`settings.theme.${th}` as MessageKey)}
            </button>
          ))}
        </div>
      </Field>
      <Field label={t("settings.accent")}>
        <div class="swatches" role="radiogroup" aria-label={t("settings.accent")}>
          {ACCENTS.map((a) => (
            <button
              type="button"
              role="radio"
              key={a}
              class={`swatch swatch-${a}`}
              aria-checked={p.accent === a}
              aria-label={t(`settings.accent.${a}` as MessageKey)}
              data-tip={t(`settings.accent.${a}` as MessageKey)}
              onClick={() => change({ accent: a })}
            />
          ))}
        </div>
      </Field>
      <div class="form-grid">
        <Field label={t("settings.font")}>
          <Select label={t("settings.font")} value={p.fontFamily} options={FONTS.map((f) => ({ value: f, label: t(`settings.font.${f}` as MessageKey) }))} onChange={(v) => change({ fontFamily: v })} />
        </Field>
        <Field label={t("settings.fontSize")}>
          <Select label={t("settings.fontSize")} value={p.fontSize} options={FONT_SIZES.map((f) => ({ value: f, label: t(`settings.size.${f}` as MessageKey) }))} onChange={(v) => change({ fontSize: v })} />
        </Field>
      </div>
      <Field label={t("settings.textScale", { n: p.textScale })}>
        <input class="range" type="range" min={80} max={200} step={10} value={p.textScale} aria-label={t("settings.textScale", { n: p.textScale })} onChange={(e) => change({ textScale: Number(e.currentTarget.value) })} />
      </Field>
      <Switch checked={p.reducedMotion} onChange={(v) => change({ reducedMotion: v })} label={t("settings.reducedMotion")} description={t("settings.reducedMotionDesc")} />
      <Switch checked={p.dyslexiaAssist} onChange={(v) => change({ dyslexiaAssist: v })} label={t("settings.dyslexia")} description={t("settings.dyslexiaDesc")} />
    </Card>
  );
}

function SecurityCard({ p }: { p: ShellPreferences }) {
  return (
    <Card title={t("settings.security")}>
      <Switch checked={p.idleLockScreen} onChange={(v) => change({ idleLockScreen: v })} label={t("settings.idleLock")} description={t("settings.idleLockDesc")} />
      <Field label={t("settings.lockTimeout")}>
        <Select
          label={t("settings.lockTimeout")}
          value={String(p.lockoutTimeout)}
          disabled={!p.idleLockScreen}
          options={LOCK_TIMEOUTS.map((m) => ({ value: String(m), label: t("settings.minutes", { n: m }) }))}
          onChange={(v) => change({ lockoutTimeout: Number(v) })}
        />
      </Field>
    </Card>
  );
}

function GeneralCard({ p }: { p: ShellPreferences }) {
  return (
    <Card title={t("settings.general")}>
      <Field label={t("settings.language")}>
        <Select label={t("settings.language")} value={p.locale === "th" ? "th" : "en"} options={LOCALES.map((l) => ({ value: l.id, label: l.name }))} onChange={(v) => change({ locale: v })} />
      </Field>
      <Switch checked={p.telemetryHudEnabled} onChange={(v) => change({ telemetryHudEnabled: v })} label={t("settings.vitals")} description={t("settings.vitalsDesc")} />
      <Switch checked={p.updateCheckEnabled} onChange={(v) => change({ updateCheckEnabled: v })} label={t("settings.updateCheck")} description={t("settings.updateCheckDesc")} />
    </Card>
  );
}

export function SettingsView() {
  const p = prefs.value;
  const viewing = useSignal<(typeof LEGAL_DOCS)[number] | null>(null);
  if (!p) return null;
  return (
    <div class="page">
      <PageHeader title={t("module.settings")} subtitle={t("settings.lead")} />
      <div class="grid-2">
        <AppearanceCard p={p} />
        <div class="stack-lg">
          <SecurityCard p={p} />
          <GeneralCard p={p} />
          <UpdatesCard />
          <Card title={t("settings.legal")}>
            <div class="legal-links">
              {LEGAL_DOCS.map((d) => (
                <button type="button" class="link" key={d.key} onClick={() => (viewing.value = d)}>
                  {t(d.label)}
                </button>
              ))}
            </div>
          </Card>
        </div>
      </div>
      {viewing.value && <LegalViewer doc={viewing.value} onClose={() => (viewing.value = null)} />}
    </div>
  );
}
