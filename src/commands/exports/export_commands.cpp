/*
 * Wires four page commands to the engine and keeps no state between calls: a handler passes the
 * host handle and its argument on, and the engine's result becomes the answer. Where a key is
 * named, a missing or mistyped value is answered as an error before the engine is entered.
 */
#include "commands/exports/export_commands.h"

#include "app/legal_doc_files.h"
#include "bridge/answer.h"
#include "bridge/typed_command.h"
#include "services/export_renderer/vault_exports.h"

namespace ormalux::commands::exports {

using bridge::CommandContext;
namespace engine = services::export_renderer;

void register_exports_commands(bridge::Dispatcher& d, const Endpoints&) {
    bridge::add_typed<std::string>(d, "get_legal_asset_url", {"doc"}, [](CommandContext& ctx, auto& doc) {
        return bridge::answer(app::get_legal_asset_url(ctx.app(), doc));
    });
    // With no keys there is nothing to read, so the export starts whatever arguments came. The
    // font library is asked for when a call runs, not at registration.
    bridge::add_typed<>(d, "export_audit_vault_pdf", {}, [](CommandContext& ctx) {
        return bridge::answer(engine::export_audit_vault_pdf(ctx.app(), services::pdf::FontLibrary::system()));
    });
    bridge::add_typed<std::string>(
        d, "export_audit_vault_batch_pdf", {"monthKey"}, [](CommandContext& ctx, auto& month) {
            return bridge::answer(
                engine::export_audit_vault_batch_pdf(ctx.app(), month, services::pdf::FontLibrary::system()));
        });
    bridge::add_typed<std::string>(d, "export_vault_zip", {"monthKey"}, [](CommandContext& ctx, auto& month) {
        return bridge::answer(engine::export_vault_zip(ctx.app(), month, services::pdf::FontLibrary::system()));
    });
}

}  // namespace ormalux::commands::exports
