// The Keys page's state and its calls to the core: each provider's stored
// keys and the active one, the entries whose secret is missing, validation,
// removal, orphan pruning and the default models.
import { signal } from "@preact/signals";
import { keys as cmd } from "../../bridge/commands";
import type { KeyValidationStatus, ProviderDefaultsEntry, ProviderKeyListStatus } from "../../bridge/types";
import { notify, profileId, reportError } from "../../state/store";
import type { MessageKey } from "../../i18n/en";
import { t } from "../../i18n/i18n";
import { DEFAULT_MODELS, externalModel, externalProvider, searchProvider } from "../../state/choices";

export const STATUS_TEXT: Record<KeyValidationStatus, MessageKey> = {
  unknown: "keys.status.unknown",
  reachable: "keys.status.reachable",
  auth_failed: "keys.status.auth_failed",
  unreachable: "keys.status.unreachable",
};
// Every code the key commands answer (the core lists them) has its words.
export const KEY_ERRORS: Record<string, MessageKey> = {
  identifier_empty: "keys.err.empty",
  empty_identifier: "keys.err.empty",
  identifier_contains_colon: "keys.err.colon",
  identifier_too_long: "keys.err.long",
  target_too_long: "keys.err.long",
  key_name_unprintable: "keys.err.unprintable",
  key_value_empty: "keys.err.secretEmpty",
  empty_secret: "keys.err.secretEmpty",
  secret_invalid_input: "keys.err.secretEmpty",
  secret_too_long: "keys.err.secretLong",
  duplicate_key_name: "keys.err.duplicate",
  max_keys_reached: "keys.err.max",
  invalid_chat_selection: "keys.err.choice",
  invalid_search_selection: "keys.err.choice",
  unknown_scope: "keys.err.choice",
  entry_not_found: "keys.err.notFound",
  no_active_key_for_provider: "keys.err.noActive",
  secret_not_found: "keys.err.secretMissing",
  secret_backend_error: "keys.err.keyring",
  secret_get_failed: "keys.err.keyring",
  secret_set_failed: "keys.err.keyring",
  secret_read_failed: "keys.err.keyring",
  secret_write_failed: "keys.err.keyring",
  secret_delete_failed: "keys.err.keyring",
  appdata_env_var_missing: "keys.err.storage",
  vault_create_failed: "keys.err.storage",
  vault_dir_create_failed: "keys.err.storage",
  manifest_lock_failed: "keys.err.storage",
  manifest_lock_poisoned: "keys.err.storage",
  manifest_read_failed: "keys.err.storage",
  manifest_parse_failed: "keys.err.storage",
  manifest_tmp_write_failed: "keys.err.storage",
  manifest_rename_failed: "keys.err.storage",
  defaults_cache_poisoned: "keys.err.storage",
  defaults_read_failed: "keys.err.storage",
  defaults_parse_failed: "keys.err.storage",
  defaults_tmp_write_failed: "keys.err.storage",
  defaults_rename_failed: "keys.err.storage",
};
export function keyError(text: string): string {
  const word = text.split(":")[0];
  const key = KEY_ERRORS[word];
  return key ? t(key) : t("keys.err.failed");
}

// Stores a new key; a provider's first key becomes its active key at once, and
// the user is told. Resolves with the refusal to show, or null once stored.
export async function addKey(provider: string, keyName: string, value: string, first: boolean): Promise<{ message: string; code: string } | null> {
  try {
    await cmd.add(profileId.value, provider, keyName, value);
    if (first) {
      try {
        await cmd.setActive(profileId.value, provider, keyName);
        notify({ tone: "info", title: t("keys.madeActive", { name: keyName, provider: t(`provider.${provider}` as MessageKey) }) });
      } catch (e) {
        reportError(t("keys.activateFailed"), e);
      }
    }
    return null;
  } catch (e) {
    const text = e instanceof Error ? e.message : String(e);
    return { message: keyError(text), code: text };
  }
}

// The saved defaults in force, as the Keys page shows them: the provider and
// model a new external chat starts with, and the search service each chat's
// web-search switch offers.
function applyDefaults(d: ProviderDefaultsEntry): void {
  const chat = d.globalDefault.chat;
  if (chat) {
    externalProvider.value = chat.providerId;
    externalModel.value = chat.modelId;
  }
  searchProvider.value = d.globalDefault.search?.providerId ?? null;
}

// At the start, before any chat opens: a restart keeps the defaults the user
// chose. Unreadable, they are off until the Keys page can read them.
export async function loadSavedDefaults(): Promise<void> {
  const d = await cmd.defaults(profileId.value).catch((e) => (reportError(t("keys.defaultsFailed"), e), null));
  if (d) applyDefaults(d);
}

// One mounted page's state, made afresh each time the page opens so that it
// shows what the core holds now.
export function keysPage() {
  const status = signal<ProviderKeyListStatus | null>(null);
  // "<providerId>/<keyName>" of the entries whose secret the keyring lacks.
  const missing = signal<ReadonlySet<string>>(new Set());
  const defaults = signal<ProviderDefaultsEntry | null>(null);
  const validating = signal<string | null>(null);
  const failure = signal<{ message: string; code: string } | null>(null);
  const refresh = async () => {
    const pid = profileId.value;
    try {
      status.value = await cmd.list(pid);
      failure.value = null;
    } catch (e) {
      const text = e instanceof Error ? e.message : String(e);
      status.value = { entries: [], activeKeys: [] };
      failure.value = { message: t("keys.loadFailed"), code: text };
    }
    // The keyring is asked after the list is shown, beside the defaults; a
    // keyring that cannot answer now marks no entry, since that secret may
    // well be there.
    const marking = cmd.missingSecrets(pid).then(
      (names) => void (missing.value = new Set(names)),
      () => void (missing.value = new Set()),
    );
    defaults.value = await cmd.defaults(pid).catch((e) => (reportError(t("keys.defaultsFailed"), e), null));
    await marking;
  };
  const validate = async (provider: string, name: string) => {
    validating.value = `${provider}/${name}`;
    try {
      // The entry holds the status in words; the probe's own value is the
      // provider's HTTP status.
      const r = await cmd.validate(profileId.value, provider, name);
      const word = r.entry.lastValidationStatus;
      notify({
        tone: word === "reachable" ? "success" : "warning",
        title: t(STATUS_TEXT[word] ?? "keys.status.unknown"),
        body: `${t(`provider.${provider}` as MessageKey)} · ${name}`,
      });
      await refresh();
    } catch (e) {
      reportError(t("keys.validateFailed"), e);
    } finally {
      validating.value = null;
    }
  };
  const setActive = async (provider: string, name: string | null) => {
    try {
      await cmd.setActive(profileId.value, provider, name);
      await refresh();
    } catch (e) {
      reportError(t("keys.err.failed"), e);
    }
  };
  const remove = (provider: string, name: string) =>
    cmd
      .remove(profileId.value, provider, name)
      .then(refresh)
      .catch((e) => reportError(t("keys.err.failed"), e));
  const prune = async () => {
    try {
      const r = await cmd.pruneOrphans(profileId.value);
      notify({ tone: "info", title: t("keys.pruned", { n: r.pruned.length, checked: r.checked }) });
      await refresh();
    } catch (e) {
      reportError(t("keys.err.failed"), e);
    }
  };
  // A default the core would not store leaves the one it holds, and says so.
  const kept = (e: unknown) => (reportError(t("keys.defaultFailed"), e), defaults.value);
  const setChatDefault = async (provider: string) => {
    const modelId = defaults.value?.perProvider.find((p) => p.providerId === provider)?.modelId ?? DEFAULT_MODELS[provider];
    defaults.value = await cmd.setGlobal(profileId.value, "chat", { providerId: provider, modelId }).catch(kept);
    externalProvider.value = provider;
    externalModel.value = modelId;
  };
  const setSearchDefault = async (provider: string) => {
    defaults.value = await cmd.setGlobal(profileId.value, "search", provider ? { providerId: provider } : null).catch(kept);
    searchProvider.value = provider || null;
  };
  const setModel = async (provider: string, modelId: string) => {
    defaults.value = await cmd.setPerProvider(profileId.value, provider, modelId.trim() || null).catch(kept);
  };
  return { status, missing, defaults, validating, failure, refresh, validate, setActive, remove, prune, setChatDefault, setSearchDefault, setModel };
}
