#include "commands/sessions/sessions_commands.h"

#include <array>
#include <tuple>
#include <vector>

#include "bridge/answer.h"
#include "records/json/args.h"
#include "services/export_renderer/session_exports.h"
#include "services/pdf/font_library.h"
#include "workspace/session_store.h"

namespace ormalux::commands::sessions {

namespace {

using bridge::answer;
using bridge::Answer;
using bridge::CommandContext;

// Registers a command whose page arguments are all texts, taken in the
// order given; the first one missing or not a string is the answer.
template <size_t N, class Op>
void add_text_command(bridge::Dispatcher& d, std::string_view name, const char* const (&keys)[N], Op op) {
    std::vector<std::string> key_list(keys, keys + N);
    d.add(name, [key_list, op](const json::Value& args, CommandContext& ctx) -> Answer {
        std::array<std::string, N> values;
        for (size_t i = 0; i < N; ++i) {
            ORMA_ASSIGN_OR_RETURN(auto v, json::arg<std::string>(args, ctx.command(), key_list[i]));
            values[i] = std::move(v);
        }
        return std::apply([&](auto&... v) { return answer(op(ctx.app(), v...)); }, values);
    });
}

template <class Op>
void add_plain_command(bridge::Dispatcher& d, std::string_view name, Op op) {
    d.add(name, [op](const json::Value&, CommandContext& ctx) -> Answer { return answer(op(ctx.app())); });
}

}  // namespace

void register_sessions_commands(bridge::Dispatcher& d, const Endpoints& endpoints) {
    using namespace ormalux::workspace;
    add_plain_command(d, "sessions_init_dir", [](AppHandle& app) { return sessions_init_dir(app); });
    add_plain_command(d, "sessions_list_active", [](AppHandle& app) { return list_sessions(app, "active"); });
    add_plain_command(d, "sessions_list_archive", [](AppHandle& app) { return list_sessions(app, "archive"); });
    static const char* const kIdScope[] = {"id", "scope"};
    static const char* const kId[] = {"id"};
    static const char* const kIdLine[] = {"id", "line"};
    static const char* const kIdMeta[] = {"id", "metaRaw"};
    static const char* const kIdScopeMeta[] = {"id", "scope", "metaRaw"};
    static const char* const kIdScopeDest[] = {"id", "scope", "destPath"};
    add_text_command(d, "sessions_load", kIdScope, [](AppHandle& app, const std::string& id, const std::string& scope) {
        return sessions_load(app, id, scope);
    });
    add_text_command(d, "sessions_append", kIdLine, [](AppHandle& app, const std::string& id, const std::string& line) {
        return sessions_append(app, id, line);
    });
    add_text_command(d, "sessions_create_meta", kIdMeta,
                     [](AppHandle& app, const std::string& id, const std::string& meta) {
                         return sessions_create_meta(app, id, meta);
                     });
    add_text_command(d, "sessions_update_meta", kIdScopeMeta,
                     [](AppHandle& app, const std::string& id, const std::string& scope, const std::string& meta) {
                         return sessions_update_meta(app, id, scope, meta);
                     });
    add_text_command(d, "sessions_archive", kId,
                     [](AppHandle& app, const std::string& id) { return sessions_archive(app, id); });
    add_text_command(d, "sessions_restore_from_archive", kId,
                     [](AppHandle& app, const std::string& id) { return sessions_restore_from_archive(app, id); });
    add_text_command(d, "sessions_delete", kIdScope,
                     [](AppHandle& app, const std::string& id, const std::string& scope) {
                         return sessions_delete(app, id, scope);
                     });
    add_text_command(d, "sessions_export_jsonl", kIdScope,
                     [](AppHandle& app, const std::string& id, const std::string& scope) {
                         return sessions_export_jsonl(app, id, scope);
                     });
    add_text_command(d, "sessions_export_to_path", kIdScopeDest,
                     [](AppHandle& app, const std::string& id, const std::string& scope, const std::string& dest) {
                         return sessions_export_to_path(app, id, scope, dest);
                     });
    for (const char* format : {"txt", "pdf"}) {
        d.add(std::string("sessions_export_") + format,
              [format](const json::Value& args, CommandContext& ctx) -> Answer {
                  ORMA_ASSIGN_OR_RETURN(auto request,
                                        json::arg<records::SessionExportRequest>(args, ctx.command(), "request"));
                  ORMA_ASSIGN_OR_RETURN(
                      auto result, services::export_renderer::export_session(ctx.app(), request, format,
                                                                             services::pdf::FontLibrary::system()));
                  return bridge::JsonText{json::write_compact(result)};
              });
    }
}

}  // namespace ormalux::commands::sessions
