/*
 * Fills the dispatcher at start by calling the register function of each command family in turn.
 * The families share nothing here but the dispatcher they add to and the endpoints they are given.
 * A new family needs its header included above and its call added below, or its commands stay
 * unknown to the dispatcher.
 */
#include "commands/register_all.h"

#include "app/endpoints.h"
#include "bridge/dispatcher.h"
#include "commands/exports/export_commands.h"
#include "commands/external_chat/external_chat_commands.h"
#include "commands/external_search/external_search_commands.h"
#include "commands/hf_hub/hf_hub_commands.h"
#include "commands/inference/inference_commands.h"
#include "commands/interaction_log/interaction_log_commands.h"
#include "commands/lifecycle/lifecycle_commands.h"
#include "commands/model_store/model_store_commands.h"
#include "commands/privacy_filter/privacy_filter_commands.h"
#include "commands/provider_keys/provider_key_commands.h"
#include "commands/rag/rag_commands.h"
#include "commands/sessions/sessions_commands.h"
#include "commands/system/system_commands.h"
#include "commands/vault/vault_commands.h"
#include "commands/workspace/workspace_commands.h"

namespace ormalux {

// One line per family: its register function, declared in the family's header.
void register_all_commands(bridge::Dispatcher& dispatcher, const Endpoints& endpoints) {
    // All families add to the same dispatcher, so a command name has to be unique across them, not
    // just within one; the family prefix in names such as `rag_query` helps with that.
    commands::vault::register_vault_commands(dispatcher, endpoints);
    commands::interaction_log::register_interaction_log_commands(dispatcher, endpoints);
    commands::privacy_filter::register_privacy_filter_commands(dispatcher, endpoints);
    commands::sessions::register_sessions_commands(dispatcher, endpoints);
    commands::workspace::register_workspace_commands(dispatcher, endpoints);
    commands::system::register_system_commands(dispatcher, endpoints);
    // The lifecycle header declares two overloads; passing the endpoints picks the one that takes
    // no seams factory and no timings.
    commands::lifecycle::register_lifecycle_commands(dispatcher, endpoints);
    commands::inference::register_inference_commands(dispatcher, endpoints);
    commands::rag::register_rag_commands(dispatcher, endpoints);
    commands::provider_keys::register_provider_keys_commands(dispatcher, endpoints);
    commands::exports::register_exports_commands(dispatcher, endpoints);
    // Covers the local runtime's models only; the Hugging Face commands come from the next call.
    commands::model_store::register_model_store_commands(dispatcher, endpoints);
    commands::hf_hub::register_hf_hub_commands(dispatcher, endpoints);
    commands::external_chat::register_external_chat_commands(dispatcher, endpoints);
    commands::external_search::register_external_search_commands(dispatcher, endpoints);
}

}  // namespace ormalux
