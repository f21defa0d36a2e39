// Provider keys: per provider the stored keys (at most four), the active one,
// a mark on a key whose secret is missing, validation in words, removal,
// orphan pruning, and the default models.
import { useSignal } from "@preact/signals";
import { useEffect, useMemo } from "preact/hooks";
import type { KeyManifestEntry, KeyValidationStatus } from "../../bridge/types";
import type { MessageKey } from "../../i18n/en";
import { formatDateTime, t } from "../../i18n/i18n";
import { Badge, Button, Card, Confirm, ErrorLine, Field, Modal, PageHeader, Select } from "../../ui/controls";
import { CHAT_PROVIDERS, DEFAULT_MODELS, SEARCH_PROVIDERS } from "../../state/choices";
import { STATUS_TEXT, addKey, keysPage } from "./model";

export const PROVIDERS = [...CHAT_PROVIDERS, ...SEARCH_PROVIDERS] as const;
export const MAX_KEYS = 4;

const STATUS_TONE: Record<KeyValidationStatus, "neutral" | "good" | "bad" | "warn"> = {
  unknown: "neutral",
  reachable: "good",
  auth_failed: "bad",
  unreachable: "warn",
};

export function AddKey({ provider, first, onClose, onAdded }: { provider: string; first: boolean; onClose: () => void; onAdded: () => void }) {
  const name = useSignal("");
  const secret = useSignal("");
  const error = useSignal<{ message: string; code: string } | null>(null);
  const busy = useSignal(false);
  const add = async () => {
    busy.value = true;
    const value = secret.value;
    secret.value = "";
    const refused = await addKey(provider, name.value.trim(), value, first);
    if (refused) error.value = refused;
    else onAdded();
    busy.value = false;
  };
  return (
    <Modal
      title={t("keys.addTitle", { provider: t(`provider.${provider}` as MessageKey) })}
      onClose={onClose}
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>
            {t("common.cancel")}
          </Button>
          <Button variant="primary" disabled={busy.value || !name.value.trim() || !secret.value} onClick={() => void add()}>
            {t("keys.add")}
          </Button>
        </>
      }
    >
      <Field label={t("keys.name")} hint={t("keys.nameHint")}>
        <input class="input" name="keyName" value={name.value} onInput={(e) => (name.value = e.currentTarget.value)} />
      </Field>
      <Field label={t("keys.secret")} hint={t("keys.secretHint")}>
        <input class="input" name="secret" type="password" autoComplete="off" value={secret.value} onInput={(e) => (secret.value = e.currentTarget.value)} />
      </Field>
      {error.value && <ErrorLine message={error.value.message} code={error.value.code} />}
    </Modal>
  );
}

type Page = ReturnType<typeof keysPage>;

function DefaultsCard({ page }: { page: Page }) {
  const { defaults, setChatDefault, setSearchDefault } = page;
  return (
    <Card title={t("keys.defaults")}>
      <div class="form-grid">
        <Field label={t("keys.chatDefault")}>
          <Select
            label={t("keys.chatDefault")}
            value={defaults.value?.globalDefault.chat?.providerId ?? ""}
            options={[{ value: "", label: t("keys.none") }, ...CHAT_PROVIDERS.map((p) => ({ value: p, label: t(`provider.${p}`) }))]}
            onChange={(v) => v && void setChatDefault(v)}
          />
        </Field>
        <Field label={t("keys.searchDefault")}>
          <Select
            label={t("keys.searchDefault")}
            value={defaults.value?.globalDefault.search?.providerId ?? ""}
            options={[{ value: "", label: t("keys.none") }, ...SEARCH_PROVIDERS.map((p) => ({ value: p, label: t(`provider.${p}`) }))]}
            onChange={(v) => void setSearchDefault(v)}
          />
        </Field>
      </div>
    </Card>
  );
}

function KeyRow({ provider, e, active, page, onRemove }: { provider: string; e: KeyManifestEntry; active: boolean; page: Page; onRemove: () => void }) {
  const { validating, validate, setActive, missing } = page;
  const lacksSecret = missing.value.has(`${provider}/${e.keyName}`);
  return (
    <li class="key-row" data-key={`${provider}/${e.keyName}`}>
      <div class="key-main">
        <span class="strong">{e.keyName}</span>
        {active && <Badge>{t("keys.active")}</Badge>}
        {lacksSecret && <Badge tone="bad">{t("keys.secretMissing")}</Badge>}
        <Badge tone={STATUS_TONE[e.lastValidationStatus]}>{t(STATUS_TEXT[e.lastValidationStatus])}</Badge>
        <span class="muted small">
          {e.lastValidatedAtMs ? t("keys.checked", { when: formatDateTime(e.lastValidatedAtMs) }) : t("keys.added", { when: formatDateTime(e.createdAtMs) })}
        </span>
      </div>
      {lacksSecret && <p class="form-error">{t("keys.err.secretMissing")}</p>}
      <div class="key-actions">
        <Button small variant="ghost" icon="check" disabled={validating.value !== null} onClick={() => void validate(provider, e.keyName)}>
          {validating.value === `${provider}/${e.keyName}` ? t("keys.validating") : t("keys.validate")}
        </Button>
        {active ? (
          <Button small variant="ghost" onClick={() => void setActive(provider, null)}>
            {t("keys.clearActive")}
          </Button>
        ) : (
          <Button small variant="ghost" onClick={() => void setActive(provider, e.keyName)}>
            {t("keys.makeActive")}
          </Button>
        )}
        <Button small variant="ghost" icon="trash" onClick={onRemove}>
          {t("common.remove")}
        </Button>
      </div>
    </li>
  );
}

interface KeyChoice {
  provider: string;
  name: string;
}

function ProviderCard({ provider, page, onAdd, onRemove }: { provider: string; page: Page; onAdd: () => void; onRemove: (k: KeyChoice) => void }) {
  const s = page.status.value;
  const entries = s?.entries.filter((e) => e.providerId === provider) ?? [];
  const active = s?.activeKeys.find((a) => a.providerId === provider)?.keyName ?? null;
  const model = page.defaults.value?.perProvider.find((p) => p.providerId === provider)?.modelId ?? "";
  const isChat = (CHAT_PROVIDERS as readonly string[]).includes(provider);
  return (
    <Card
      title={t(`provider.${provider}` as MessageKey)}
      actions={
        <Button small icon="plus" disabled={entries.length >= MAX_KEYS} onClick={onAdd} title={entries.length >= MAX_KEYS ? t("keys.err.max") : undefined}>
          {t("keys.add")}
        </Button>
      }
    >
      {entries.length === 0 ? (
        <p class="muted">{t("keys.noKeys")}</p>
      ) : (
        <ul class="key-list">
          {entries.map((e) => (
            <KeyRow
              key={e.keyName}
              provider={provider}
              e={e}
              active={active === e.keyName}
              page={page}
              onRemove={() => onRemove({ provider, name: e.keyName })}
            />
          ))}
        </ul>
      )}
      {isChat && (
        <Field label={t("keys.model")}>
          <input class="input" placeholder={DEFAULT_MODELS[provider]} value={model} onChange={(ev) => void page.setModel(provider, ev.currentTarget.value)} />
        </Field>
      )}
    </Card>
  );
}

export function KeysView() {
  const page = useMemo(keysPage, []);
  const { status, failure, refresh, remove, prune } = page;
  const adding = useSignal<string | null>(null);
  const removing = useSignal<KeyChoice | null>(null);
  useEffect(() => void refresh(), []);

  const s = status.value;
  return (
    <div class="page">
      <PageHeader
        title={t("module.keys")}
        subtitle={t("keys.lead")}
        actions={
          <Button variant="ghost" icon="refresh" onClick={() => void prune()}>
            {t("keys.prune")}
          </Button>
        }
      />
      {failure.value && <ErrorLine message={failure.value.message} code={failure.value.code} />}
      <DefaultsCard page={page} />
      <div class="grid-cards wide">
        {PROVIDERS.map((provider) => (
          <ProviderCard key={provider} provider={provider} page={page} onAdd={() => (adding.value = provider)} onRemove={(k) => (removing.value = k)} />
        ))}
      </div>
      {adding.value && (
        <AddKey
          provider={adding.value}
          first={!s?.entries.some((e) => e.providerId === adding.value)}
          onClose={() => (adding.value = null)}
          onAdded={() => ((adding.value = null), void refresh())}
        />
      )}
      {removing.value && (
        <Confirm
          title={t("keys.removeTitle")}
          body={t("keys.removeBody", { name: removing.value.name })}
          confirmLabel={t("common.remove")}
          cancelLabel={t("common.cancel")}
          danger
          onCancel={() => (removing.value = null)}
          onConfirm={() => {
            const r = removing.value!;
            removing.value = null;
            void remove(r.provider, r.name);
          }}
        />
      )}
    </div>
  );
}
