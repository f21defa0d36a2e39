#pragma once
// Every code the key and key-default commands answer with: the word before
// the ":" of an error text that carries a detail. The page has words for
// each of them; its test reads this list, and a test of the core checks that
// the key commands' sources answer no code missing from it.
#include <string_view>

namespace ormalux::services::provider_keys {

inline constexpr std::string_view kKeyErrorCodes[] = {
    // What the user gave.
    "identifier_empty", "empty_identifier", "identifier_contains_colon", "identifier_too_long", "target_too_long",
    "key_name_unprintable", "key_value_empty", "empty_secret", "secret_too_long", "secret_invalid_input",
    "duplicate_key_name", "max_keys_reached", "invalid_chat_selection", "invalid_search_selection", "unknown_scope",
    // The list and the choices.
    "entry_not_found", "no_active_key_for_provider", "secret_not_found",
    // The desktop keyring.
    "secret_backend_error", "secret_get_failed", "secret_set_failed", "secret_read_failed", "secret_write_failed",
    "secret_delete_failed",
    // The files in the data folder.
    "appdata_env_var_missing", "vault_create_failed", "vault_dir_create_failed", "manifest_lock_failed",
    "manifest_lock_poisoned", "manifest_read_failed", "manifest_parse_failed", "manifest_tmp_write_failed",
    "manifest_rename_failed", "defaults_cache_poisoned", "defaults_read_failed", "defaults_parse_failed",
    "defaults_tmp_write_failed", "defaults_rename_failed"};

}  // namespace ormalux::services::provider_keys
