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
using bridge::JsonText;

}  // namespace

void register_vault_commands(bridge::Dispatcher& d, const Endpoints& endpoints) {
    d.add("seal_audit_event", [](const json::Value& args, CommandContext& ctx) -> Answer {
        ORMA_ASSIGN_OR_RETURN(auto request, json::arg<AuditSealRequest>(args, ctx.command(), "request"));
        return answer(audit::seal_audit_event(ctx.app().data_dir(), request));
    });
    d.add("privacy_filter_seal_event", [](const json::Value& args, CommandContext& ctx) -> Answer {
        ORMA_ASSIGN_OR_RETURN(auto request, json::arg<PrivacyFilterSealRequest>(args, ctx.command(), "request"));
        return answer(audit::privacy_filter_seal_event(ctx.app().data_dir(), request));
    });
    d.add("verify_audit_vault", [](const json::Value&, CommandContext& ctx) -> Answer {
        ORMA_ASSIGN_OR_RETURN(auto clean, audit::verify_audit_vault(ctx.app().data_dir()));
        return clean;
    });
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
    d.add("vault_read_meta_for_date", [](const json::Value& args, CommandContext& ctx) -> Answer {
        ORMA_ASSIGN_OR_RETURN(auto date, json::arg<std::string>(args, ctx.command(), "date"));
        ORMA_ASSIGN_OR_RETURN(auto entries, audit::vault_read_meta_for_date(ctx.app().data_dir(), date));
        return JsonText{json::write_compact(entries)};
    });
    d.add("reveal_audit_vault_dir", [](const json::Value&, CommandContext& ctx) -> Answer {
        ORMA_TRY(audit::reveal_audit_vault_dir(ctx.app().data_dir()));
        return nullptr;
    });
    for (auto [name, prefix] : {std::pair{"vault_list_audit_dates", ormalux::vault::kAuditChain.prefix},
                                std::pair{"vault_list_interaction_dates", ormalux::vault::kInteractionLog.prefix}}) {
        bridge::add_typed<>(d, name, {}, [prefix](CommandContext& ctx) -> Answer {
            ORMA_ASSIGN_OR_RETURN(auto dates, ormalux::vault::list_vault_dates(ctx.app().data_dir(), prefix));
            return JsonText{json::write_compact(dates)};
        });
    }
}

}  // namespace ormalux::commands::vault
