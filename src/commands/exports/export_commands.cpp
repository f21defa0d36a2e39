#include "commands/exports/export_commands.h"

#include "app/legal_doc_files.h"
#include "bridge/dispatcher.h"
#include "records/json/args.h"
#include "services/export_renderer/vault_exports.h"

namespace ormalux::commands::exports {

using bridge::Answer;
using bridge::CommandContext;
namespace engine = services::export_renderer;

void register_exports_commands(bridge::Dispatcher& d, const Endpoints&) {
    d.add("get_legal_asset_url", [](const json::Value& args, CommandContext& ctx) -> Answer {
        ORMA_ASSIGN_OR_RETURN(std::string doc, json::arg<std::string>(args, ctx.command(), "doc"));
        ORMA_ASSIGN_OR_RETURN(std::string path, app::get_legal_asset_url(ctx.app(), doc));
        return path;
    });
    d.add("export_audit_vault_pdf", [](const json::Value&, CommandContext& ctx) -> Answer {
        ORMA_ASSIGN_OR_RETURN(auto result,
                              engine::export_audit_vault_pdf(ctx.app(), services::pdf::FontLibrary::system()));
        return bridge::JsonText{json::write_compact(result)};
    });
    d.add("export_audit_vault_batch_pdf", [](const json::Value& args, CommandContext& ctx) -> Answer {
        ORMA_ASSIGN_OR_RETURN(std::string month, json::arg<std::string>(args, ctx.command(), "monthKey"));
        ORMA_ASSIGN_OR_RETURN(
            auto result, engine::export_audit_vault_batch_pdf(ctx.app(), month, services::pdf::FontLibrary::system()));
        return bridge::JsonText{json::write_compact(result)};
    });
    d.add("export_vault_zip", [](const json::Value& args, CommandContext& ctx) -> Answer {
        ORMA_ASSIGN_OR_RETURN(std::string month, json::arg<std::string>(args, ctx.command(), "monthKey"));
        ORMA_ASSIGN_OR_RETURN(auto result,
                              engine::export_vault_zip(ctx.app(), month, services::pdf::FontLibrary::system()));
        return bridge::JsonText{json::write_compact(result)};
    });
}

}  // namespace ormalux::commands::exports
