/*
 * Registers the chat-session commands over the session store, which finds its files through the
 * app handle. Twelve go through the typed layer; the txt and pdf exports are added by hand in a
 * loop because they differ only in the format. Deleting is the one command that reaches beyond the
 * store and the exports: it also removes what the privacy filter kept for the chat.
 */
#include "commands/sessions/sessions_commands.h"

#include <string>

#include "bridge/answer.h"
#include "bridge/typed_command.h"
#include "records/json/args.h"
#include "services/export_renderer/session_exports.h"
#include "services/pdf/font_library.h"
#include "services/privacy_filter/map_store.h"
#include "workspace/session_store.h"

namespace ormalux::commands::sessions {

namespace {

using bridge::answer;
using bridge::Answer;
using bridge::CommandContext;

// What the privacy filter kept of a chat goes with it.
Status<> delete_session_and_known_values(const AppHandle& app, services::privacy_filter::KnownValuesCache& known_values,
                                         std::string_view id, std::string_view scope) {
    // Comes first and returns on failure, so a chat that could not be deleted keeps its filter
    // files and can still be worked with.
    ORMA_TRY(ormalux::workspace::sessions_delete(app, id, scope));
    // From here on the session is already deleted, so an error tells the page that the clean-up of
    // the filter's files did not finish, not that the chat is still there.
    ORMA_ASSIGN_OR_RETURN(auto base, services::privacy_filter::roundtrip_base_dir(app));
    // Gets the cache as well as the folder, so that the chat's values in memory and its files are
    // handled by one call. The filter's error has its own type and is turned into text to fit this
    // function's status.
    if (auto removed = services::privacy_filter::delete_chat_filter_files(known_values, base, id); !removed)
        return err(removed.error().text());
    return ok_status();
}

}  // namespace

// The `using namespace` lets the handlers call the store's functions by bare name; several of them
// are named like their command.
void register_sessions_commands(bridge::Dispatcher& d, const Endpoints& endpoints) {
    using namespace ormalux::workspace;
    using S = std::string;
    bridge::add_typed<>(d, "sessions_init_dir", {},
                        [](CommandContext& ctx) { return answer(sessions_init_dir(ctx.app())); });
    // This command and the next share one function and differ in the fixed scope word, `active` or
    // `archive`. Commands with a `scope` argument take that word from the page instead.
    bridge::add_typed<>(d, "sessions_list_active", {},
                        [](CommandContext& ctx) { return answer(list_sessions(ctx.app(), "active")); });
    bridge::add_typed<>(d, "sessions_list_archive", {},
                        [](CommandContext& ctx) { return answer(list_sessions(ctx.app(), "archive")); });
    bridge::add_typed<S, S>(d, "sessions_load", {"id", "scope"}, [](CommandContext& ctx, auto& id, auto& scope) {
        return answer(sessions_load(ctx.app(), id, scope));
    });
    bridge::add_typed<S, S>(d, "sessions_append", {"id", "line"}, [](CommandContext& ctx, auto& id, auto& line) {
        return answer(sessions_append(ctx.app(), id, line));
    });
    bridge::add_typed<S, S>(
        d, "sessions_create_meta", {"id", "metaRaw"},
        [](CommandContext& ctx, auto& id, auto& meta) { return answer(sessions_create_meta(ctx.app(), id, meta)); });
    bridge::add_typed<S, S, S>(d, "sessions_update_meta", {"id", "scope", "metaRaw"},
                               [](CommandContext& ctx, auto& id, auto& scope, auto& meta) {
                                   return answer(sessions_update_meta(ctx.app(), id, scope, meta));
                               });
    bridge::add_typed<S>(d, "sessions_archive", {"id"},
                         [](CommandContext& ctx, auto& id) { return answer(sessions_archive(ctx.app(), id)); });
    bridge::add_typed<S>(d, "sessions_restore_from_archive", {"id"}, [](CommandContext& ctx, auto& id) {
        return answer(sessions_restore_from_archive(ctx.app(), id));
    });
    // Calls the helper above rather than `sessions_delete`, which would leave the privacy filter's
    // files of the chat behind.
    bridge::add_typed<S, S>(d, "sessions_delete", {"id", "scope"}, [](CommandContext& ctx, auto& id, auto& scope) {
        return answer(delete_session_and_known_values(ctx.app(), ctx.registries().known_values, id, scope));
    });
    bridge::add_typed<S, S>(
        d, "sessions_export_jsonl", {"id", "scope"},
        [](CommandContext& ctx, auto& id, auto& scope) { return answer(sessions_export_jsonl(ctx.app(), id, scope)); });
    bridge::add_typed<S, S, S>(d, "sessions_export_to_path", {"id", "scope", "destPath"},
                               [](CommandContext& ctx, auto& id, auto& scope, auto& dest) {
                                   return answer(sessions_export_to_path(ctx.app(), id, scope, dest));
                               });
    // `format` points to a string literal, which lives as long as the program, so the handlers may
    // keep the bare pointer after the loop has ended.
    for (const char* format : {"txt", "pdf"}) {
        // Gives the names `sessions_export_txt` and `sessions_export_pdf`.
        d.add(std::string("sessions_export_") + format,
              [format](const json::Value& args, CommandContext& ctx) -> Answer {
                  // Handlers added with `add` get the raw arguments, so this one reads `request`
                  // itself and returns the error if that fails.
                  ORMA_ASSIGN_OR_RETURN(auto request,
                                        json::arg<records::SessionExportRequest>(args, ctx.command(), "request"));
                  // Both formats take this one path, so the font library is handed over for txt
                  // too.
                  return bridge::answer(services::export_renderer::export_session(
                      ctx.app(), request, format, services::pdf::FontLibrary::system()));
              });
    }
}

}  // namespace ormalux::commands::sessions
