/*
 * Holds the fixed list of commands and answers questions about it by name. The dispatcher looks a
 * name up here when a handler is registered, when a text cap is set and when a call comes in, and
 * the row's kind then decides which thread or task runs the call. The rows are compile-time
 * constants that nothing changes, so every function here reads them without a lock and from any
 * thread.
 */
#include "bridge/command_table.h"

#include <array>

namespace ormalux::bridge {
namespace {

// The array takes its length from the list, so a new row needs no count changed. A row that leaves
// out the third value gets changes_window = false, so a command that alters what the window holds
// must say true here. The kind picks the path in Dispatcher::invoke: Keyring rows queue on the
// keyring thread, Sync rows on the command thread, and Async rows are spawned as tasks. Keep each
// name to one row, since the lookup stops at the first match.
constexpr auto kRows = std::to_array<CommandRow>({
    {"app_shutdown_safely", CommandKind::Async},
    {"get_system_vitals", CommandKind::Sync},
    {"get_shell_status", CommandKind::Sync},
    {"run_self_healing", CommandKind::Sync},
    {"reveal_exported_file", CommandKind::Sync},
    {"audit_vault_read_tail", CommandKind::Sync},
    {"interaction_log_append", CommandKind::Sync},
    {"interaction_log_delete_session", CommandKind::Sync},
    {"interaction_log_read_session", CommandKind::Sync},
    {"interaction_log_read_tail", CommandKind::Sync},
    {"privacy_filter_seal_event", CommandKind::Sync},
    {"reveal_audit_vault_dir", CommandKind::Sync},
    {"seal_audit_event", CommandKind::Sync},
    {"vault_list_audit_dates", CommandKind::Sync},
    {"vault_list_interaction_dates", CommandKind::Sync},
    {"vault_read_audit_tail_for_date", CommandKind::Sync},
    {"vault_read_interaction_tail_for_date", CommandKind::Sync},
    {"vault_read_meta_for_date", CommandKind::Sync},
    {"verify_audit_vault", CommandKind::Sync},
    {"export_audit_vault_batch_pdf", CommandKind::Async},
    {"export_audit_vault_pdf", CommandKind::Async},
    {"export_vault_zip", CommandKind::Async},
    {"get_legal_asset_url", CommandKind::Sync},
    {"interaction_log_export_session", CommandKind::Sync},
    {"sessions_export_pdf", CommandKind::Sync},
    {"sessions_export_txt", CommandKind::Sync},
    {"sessions_append", CommandKind::Sync, true},
    {"sessions_archive", CommandKind::Sync, true},
    {"sessions_create_meta", CommandKind::Sync, true},
    {"sessions_delete", CommandKind::Sync, true},
    {"sessions_export_jsonl", CommandKind::Sync},
    {"sessions_export_to_path", CommandKind::Sync},
    {"sessions_init_dir", CommandKind::Sync},
    {"sessions_list_active", CommandKind::Sync},
    {"sessions_list_archive", CommandKind::Sync},
    {"sessions_load", CommandKind::Sync},
    {"sessions_restore_from_archive", CommandKind::Sync, true},
    {"sessions_update_meta", CommandKind::Sync, true},
    {"create_local_profile", CommandKind::Sync, true},
    {"load_deep_freeze_state", CommandKind::Sync},
    {"personas_create", CommandKind::Sync, true},
    {"personas_delete", CommandKind::Sync, true},
    {"personas_init_dir", CommandKind::Sync},
    {"personas_list", CommandKind::Sync},
    {"personas_overrides_read", CommandKind::Sync},
    {"personas_overrides_write", CommandKind::Sync, true},
    {"personas_reveal_in_explorer", CommandKind::Sync},
    {"personas_update", CommandKind::Sync, true},
    {"save_deep_freeze_state", CommandKind::Sync, true},
    {"verify_local_profile", CommandKind::Sync, true},
    {"abort_inference_stream", CommandKind::Async},
    {"detect_local_ai_runtime", CommandKind::Sync},
    {"privacy_filter_delete_sidecar_cache", CommandKind::Sync},
    {"privacy_filter_injection_check", CommandKind::Async},
    {"privacy_filter_reverse_substitute", CommandKind::Async},
    {"privacy_filter_scrub", CommandKind::Async},
    {"privacy_filter_sidecar_cache_status", CommandKind::Sync},
    {"privacy_filter_sidecar_status", CommandKind::Sync},
    {"privacy_filter_warmup_injection_guard", CommandKind::Async},
    {"start_inference_stream", CommandKind::Async},
    {"sync_local_ai_model", CommandKind::Sync},
    {"verify_local_model_loaded", CommandKind::Sync},
    {"rag_create_corpus", CommandKind::Sync},
    {"rag_delete_corpus", CommandKind::Sync},
    {"rag_embedding_dimension", CommandKind::Async},
    {"rag_init_dir", CommandKind::Sync},
    {"rag_list_corpora", CommandKind::Sync},
    {"rag_query", CommandKind::Async},
    {"rag_reindex", CommandKind::Async},
    {"rag_reveal_in_explorer", CommandKind::Sync},
    {"rag_scan_docs", CommandKind::Sync},
    {"rag_update_meta", CommandKind::Sync},
    {"external_chat_start", CommandKind::Async},
    {"abort_external_chat_turn", CommandKind::Async},
    {"external_search", CommandKind::Async},
    {"provider_defaults_read", CommandKind::Sync},
    {"provider_defaults_set_global", CommandKind::Sync, true},
    {"provider_defaults_set_per_provider", CommandKind::Sync, true},
    {"provider_key_active_set", CommandKind::Keyring, true},
    {"provider_key_get_active_secret", CommandKind::Sync},
    {"provider_key_list_status", CommandKind::Keyring},
    {"provider_key_missing_secrets", CommandKind::Keyring},
    {"provider_key_prune_orphans", CommandKind::Keyring, true},
    {"provider_key_remove", CommandKind::Keyring, true},
    {"provider_key_set", CommandKind::Keyring, true},
    {"provider_key_validate", CommandKind::Async},
    {"ai_runtime_delete_model", CommandKind::Async},
    {"ai_runtime_get_free_space", CommandKind::Sync},
    {"ai_runtime_get_storage_path", CommandKind::Sync},
    {"ai_runtime_hf_cache_scan", CommandKind::Async},
    {"ai_runtime_hf_delete_model", CommandKind::Async},
    {"ai_runtime_hf_pull_cancel", CommandKind::Async},
    {"ai_runtime_hf_pull_model", CommandKind::Async},
    {"ai_runtime_open_external_url", CommandKind::Sync},
    {"ai_runtime_pull_cancel", CommandKind::Sync},
    {"ai_runtime_pull_model", CommandKind::Async},
    {"open_url_in_browser", CommandKind::Sync},
});

}  // namespace

// The span views the static array without copying it, so it stays valid for the life of the
// program.
std::span<const CommandRow> command_table() { return kRows; }

// Scans the rows from the top; the match is case-sensitive and trims nothing, so "Sessions_load"
// finds no row.
const CommandRow* find_command(std::string_view name) {
    // The loop must bind by reference: the address returned is that of the row in the static
    // array, which callers may keep, while a copy would be gone on return.
    for (const CommandRow& row : kRows)
        if (row.name == name) return &row;
    // Callers must check for this: Dispatcher::invoke answers it with a "not found" error, while
    // add and cap_text throw std::logic_error.
    return nullptr;
}

// Dispatcher::add throws for this name, so although it has a row, a call to it finds no handler
// and gets the same "not found" answer as an unknown command. The name is spelled out both here
// and in the table, so a renamed row must be changed in both places.
bool is_withheld_command(std::string_view name) { return name == "provider_key_get_active_secret"; }

// Gives true for "sessions_append", whose row sets the flag, and false for "sessions_load", whose
// row leaves it out.
bool changes_what_the_window_holds(std::string_view name) {
    // An unknown name has no row and so yields false, which means that false alone does not show
    // that the command exists.
    const CommandRow* row = find_command(name);
    return row && row->changes_window;
}

}  // namespace ormalux::bridge
