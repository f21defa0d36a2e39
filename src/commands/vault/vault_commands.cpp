#include "commands/vault/vault_commands.h"

#include "audit/chain_readers.h"
#include "audit/chain_verify.h"
#include "audit/privacy_filter_seal.h"
#include "audit/seal.h"
#include "bridge/dispatcher.h"
#include "records/json/args.h"
#include "vault/vault_dates.h"

namespace ormalux::commands {

namespace {

using bridge::Answer;
using bridge::CommandContext;
using bridge::JsonText;

Answer answer(const Result<SealReceipt>& r) {
    if (!r) return err(r.error());
    return JsonText{seal_receipt_to_json(*r)};
}
Answer answer(const Result<std::vector<AuditLine>>& r) {
    if (!r) return err(r.error());
    return JsonText{audit_lines_answer_json(*r)};
}

// A date list of one family prefix.
void add_date_list(bridge::Dispatcher& d, std::string_view name, std::string_view prefix) {
    d.add(name, [prefix](const json::Value&, CommandContext& ctx) -> Answer {
        auto dates = vault::list_vault_dates(ctx.app().data_dir(), prefix);
        if (!dates) return err(dates.error());
        return JsonText{json_string_list(*dates)};
    });
}

}  // namespace

void register_vault_commands(bridge::Dispatcher& d, const Endpoints& endpoints) {
    d.add("seal_audit_event", [](const json::Value& args, CommandContext& ctx) -> Answer {
        auto request = json::arg<AuditSealRequest>(args, ctx.command(), "request");
        if (!request) return err(request.error());
        return answer(audit::seal_audit_event(ctx.app().data_dir(), *request));
    });
    d.add("privacy_filter_seal_event", [](const json::Value& args, CommandContext& ctx) -> Answer {
        auto request = json::arg<PrivacyFilterSealRequest>(args, ctx.command(), "request");
        if (!request) return err(request.error());
        return answer(audit::privacy_filter_seal_event(ctx.app().data_dir(), *request));
    });
    d.add("verify_audit_vault", [](const json::Value&, CommandContext& ctx) -> Answer {
        auto clean = audit::verify_audit_vault(ctx.app().data_dir());
        if (!clean) return err(clean.error());
        return *clean;
    });
    d.add("audit_vault_read_tail", [](const json::Value& args, CommandContext& ctx) -> Answer {
        auto limit = json::arg<uint32_t>(args, ctx.command(), "limit");
        if (!limit) return err(limit.error());
        auto before = json::optional_arg<u128>(args, ctx.command(), "beforeTimestampMs");
        if (!before) return err(before.error());
        return answer(audit::audit_vault_read_tail(ctx.app().data_dir(), *limit, *before));
    });
    d.add("vault_read_audit_tail_for_date", [](const json::Value& args, CommandContext& ctx) -> Answer {
        auto date = json::arg<std::string>(args, ctx.command(), "date");
        if (!date) return err(date.error());
        auto limit = json::arg<uint32_t>(args, ctx.command(), "limit");
        if (!limit) return err(limit.error());
        auto before = json::optional_arg<u128>(args, ctx.command(), "beforeTimestampMs");
        if (!before) return err(before.error());
        return answer(audit::vault_read_audit_tail_for_date(ctx.app().data_dir(), *date, *limit, *before));
    });
    d.add("vault_read_meta_for_date", [](const json::Value& args, CommandContext& ctx) -> Answer {
        auto date = json::arg<std::string>(args, ctx.command(), "date");
        if (!date) return err(date.error());
        auto entries = audit::vault_read_meta_for_date(ctx.app().data_dir(), *date);
        if (!entries) return err(entries.error());
        return JsonText{audit_meta_entries_answer_json(*entries)};
    });
    d.add("reveal_audit_vault_dir", [](const json::Value&, CommandContext& ctx) -> Answer {
        auto shown = audit::reveal_audit_vault_dir(ctx.app().data_dir());
        if (!shown) return err(shown.error());
        return nullptr;
    });
    add_date_list(d, "vault_list_audit_dates", vault::kAuditChain.prefix);
    add_date_list(d, "vault_list_interaction_dates", vault::kInteractionLog.prefix);
}

}  // namespace ormalux::commands
