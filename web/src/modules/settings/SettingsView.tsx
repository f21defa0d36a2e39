// Settings: appearance and accessibility, the lock, the language, live
// vitals and the update check, saved as they change.
import { applyAppearance } from "../../state/appearance";
import { FONTS, FONT_SIZES, LOCK_CHOICES, LOCK_FALLBACK, LOCK_MAX, TEXT_SCALE_MAX, TEXT_SCALE_MIN, THEMES, readPreferences } from "../../state/preferences";
import { prefs, updatePrefs } from "../../state/store";
import type { ShellPreferences } from "../../bridge/types";
import type { MessageKey } from "../../i18n/en";
import { LOCALES, setLocale, t } from "../../i18n/i18n";
import { Card, Field, PageHeader, Select, Switch } from "../../ui/controls";
import { LEGAL_DOCS, LegalViewer } from "../onboarding/Onboarding";
import { UpdatesCard } from "../updates/Updates";
import { useSignal } from "@preact/signals";

export function change(c: Partial<ShellPreferences>): void {
  updatePrefs(c);
  const p = prefs.value;
  if (p) applyAppearance(p);
  if (c.locale) setLocale(c.locale);
}

function AppearanceCard({ p }: { p: ShellPreferences }) {
  const r = readPreferences(p);
  return (
    <Card title={t("settings.appearance")}>
      <Field label={t("settings.theme")}>
        <div class="segmented" role="radiogroup" aria-label={t("settings.theme")}>
          {THEMES.map((th) => (
            <button type="button" role="radio" key={th} aria-checked={r.theme === th} onClick={() => change({ themeMode: th })}>
              {t(`settings.theme.${th}` as MessageKey)}
            </button>
          ))}
        </div>
      </Field>
      <div class="form-grid">
        <Field label={t("settings.font")}>
          <Select
            label={t("settings.font")}
            value={r.font}
            options={FONTS.map((f) => ({ value: f, label: t(`settings.font.${f}` as MessageKey) }))}
            onChange={(v) => change({ fontFamily: v })}
          />
        </Field>
        <Field label={t("settings.fontSize")}>
          <Select
            label={t("settings.fontSize")}
            value={r.fontSize}
            options={FONT_SIZES.map((f) => ({ value: f, label: t(`settings.size.${f}` as MessageKey) }))}
            onChange={(v) => change({ fontSize: v })}
          />
        </Field>
      </div>
      <Field label={t("settings.textScale", { n: r.textScale })}>
        <input
          class="range"
          type="range"
          min={TEXT_SCALE_MIN}
          max={TEXT_SCALE_MAX}
          step={10}
          value={r.textScale}
          aria-label={t("settings.textScale", { n: r.textScale })}
          onChange={(e) => change({ textScale: Number(e.currentTarget.value) })}
        />
      </Field>
      <Switch
        checked={p.reducedMotion}
        onChange={(v) => change({ reducedMotion: v })}
        label={t("settings.reducedMotion")}
        description={t("settings.reducedMotionDesc")}
      />
      <Switch
        checked={p.dyslexiaAssist}
        onChange={(v) => change({ dyslexiaAssist: v })}
        label={t("settings.dyslexia")}
        description={t("settings.dyslexiaDesc")}
      />
    </Card>
  );
}

// A stored time-out that is none of the choices shows as a custom value.
export function lockChoiceOf(minutes: number): string {
  return (LOCK_CHOICES as readonly number[]).includes(minutes) ? String(minutes) : "custom";
}

function SecurityCard({ p }: { p: ShellPreferences }) {
  const minutes = readPreferences(p).lockMinutes;
  const custom = useSignal(lockChoiceOf(minutes) === "custom");
  const choice = custom.value ? "custom" : lockChoiceOf(minutes);
  const options = [
    ...LOCK_CHOICES.map((m) => ({ value: String(m), label: m === 0 ? t("settings.lockNever") : t("settings.minutes", { n: m }) })),
    { value: "custom", label: t("settings.lockCustom") },
  ];
  // "Never" is the lock turned off: the switch says so, and turning it on
  // again brings a time-out with it.
  const on = p.idleLockScreen && minutes > 0;
  const turn = (v: boolean) => change(v && minutes === 0 ? { idleLockScreen: true, lockoutTimeout: LOCK_FALLBACK } : { idleLockScreen: v });
  return (
    <Card title={t("settings.security")}>
      <Switch checked={on} onChange={turn} label={t("settings.idleLock")} description={t("settings.idleLockDesc")} />
      <div class="form-grid">
        <Field label={t("settings.lockTimeout")}>
          <Select
            label={t("settings.lockTimeout")}
            value={choice}
            disabled={!on}
            options={options}
            onChange={(v) => {
              custom.value = v === "custom";
              if (v !== "custom") change(Number(v) === 0 ? { lockoutTimeout: 0, idleLockScreen: false } : { lockoutTimeout: Number(v) });
            }}
          />
        </Field>
        {choice === "custom" && (
          <Field label={t("settings.lockCustomMinutes")}>
            <input
              class="input"
              type="number"
              min={1}
              max={LOCK_MAX}
              step={1}
              value={minutes}
              disabled={!on}
              onChange={(e) => {
                const n = Math.round(Number(e.currentTarget.value));
                if (Number.isFinite(n) && n >= 1 && n <= LOCK_MAX) change({ lockoutTimeout: n });
                else e.currentTarget.value = String(minutes);
              }}
            />
          </Field>
        )}
      </div>
    </Card>
  );
}

function GeneralCard({ p }: { p: ShellPreferences }) {
  return (
    <Card title={t("settings.general")}>
      <Field label={t("settings.language")}>
        <Select
          label={t("settings.language")}
          value={p.locale === "th" ? "th" : "en"}
          options={LOCALES.map((l) => ({ value: l.id, label: l.name }))}
          onChange={(v) => change({ locale: v })}
        />
      </Field>
      <Switch
        checked={p.telemetryHudEnabled}
        onChange={(v) => change({ telemetryHudEnabled: v })}
        label={t("settings.vitals")}
        description={t("settings.vitalsDesc")}
      />
      <Switch
        checked={p.updateCheckEnabled}
        onChange={(v) => change({ updateCheckEnabled: v })}
        label={t("settings.updateCheck")}
        description={t("settings.updateCheckDesc")}
      />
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
