/*
 * Binds the page's vault command names to the functions in audit and ormalux::vault that do the
 * work. Registering runs none of them: each handler is stored in the dispatcher and runs when its
 * command is called, with the parsed arguments and a CommandContext. The handlers keep no folder
 * of their own but ask the context's app for the data folder on every call, and hand the
 * function's result back through answer().
 */
#include "commands/vault/vault_commands.h"

#include "audit/chain_readers.h"
#include "audit/chain_verify.h"
#include "audit/privacy_filter_seal.h"
#include "audit/seal.h"
#include "bridge/answer.h"
#include "bridge/typed_command.h"
#include "records/json/args.h"
#include "vault/vault_dates.h"

namespace ormalux::commands::vault {

namespace {

using bridge::answer;
using bridge::Answer;
using bridge::CommandContext;

}  // namespace

void register_vault_commands(bridge::Dispatcher& d, const Endpoints& endpoints) {
    bridge::add_typed<AuditSealRequest>(d, "seal_audit_event", {"request"}, [](CommandContext& ctx, auto& request) {
        return answer(audit::seal_audit_event(ctx.app().data_dir(), request));
    });
    bridge::add_typed<PrivacyFilterSealRequest>(
        d, "privacy_filter_seal_event", {"request"}, [](CommandContext& ctx, auto& request) {
            return answer(audit::privacy_filter_seal_event(ctx.app().data_dir(), request));
        });
    bridge::add_typed<>(d, "verify_audit_vault", {},
                        [](CommandContext& ctx) { return answer(audit::verify_audit_vault(ctx.app().data_dir())); });
    // The arguments are read one after another, and the first that fails to read is the answer,
    // before the vault is touched. Only `beforeTimestampMs` may be absent; the reader then gets an
    // empty optional.
    d.add("audit_vault_read_tail", [](const json::Value& args, CommandContext& ctx) -> Answer {
        ORMA_ASSIGN_OR_RETURN(auto limit, json::arg<uint32_t>(args, ctx.command(), "limit"));
        ORMA_ASSIGN_OR_RETURN(auto before, json::optional_arg<u128>(args, ctx.command(), "beforeTimestampMs"));
        return answer(audit::audit_vault_read_tail(ctx.app().data_dir(), limit, before));
    });
    d.add("vault_read_audit_tail_for_date", [](const json::Value& args, CommandContext& ctx) -> Answer {
        ORMA_ASSIGN_OR_RETURN(auto date, json::arg<std::string>(args, ctx.command(), "date"));
        ORMA_ASSIGN_OR_RETURN(auto limit, json::arg<uint32_t>(args, ctx.command(), "limit"));
        ORMA_ASSIGN_OR_RETURN(auto before, json::optional_arg<u128>(args, ctx.command(), "beforeTimestampMs"));
        return answer(audit::vault_read_audit_tail_for_date(ctx.app().data_dir(), date, limit, before));
    });
    bridge::add_typed<std::string>(d, "vault_read_meta_for_date", {"date"}, [](CommandContext& ctx, auto& date) {
        return answer(audit::vault_read_meta_for_date(ctx.app().data_dir(), date));
    });
    bridge::add_typed<>(d, "reveal_audit_vault_dir", {}, [](CommandContext& ctx) {
        return answer(audit::reveal_audit_vault_dir(ctx.app().data_dir()));
    });
    // The namespace is spelled in full because a plain `vault::` here would mean
    // ormalux::commands::vault.
    for (auto [name, prefix] : {std::pair{"vault_list_audit_dates", ormalux::vault::kAuditChain.prefix},
                                std::pair{"vault_list_interaction_dates", ormalux::vault::kInteractionLog.prefix}}) {
        // The prefix is captured by value: the handler outlives this loop, so a reference to the
        // loop's variable would dangle by the first call.
        bridge::add_typed<>(d, name, {}, [prefix](CommandContext& ctx) {
            return answer(ormalux::vault::list_vault_dates(ctx.app().data_dir(), prefix));
        });
    }
}

}  // namespace ormalux::commands::vault
