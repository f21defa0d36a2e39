/*
 * Connects the page to the interaction log kept under the host's data directory. Append, the three
 * reads and the delete get only that directory, while the export gets the whole host handle.
 * Commands whose arguments are all required go through add_typed; the reads take optional ones and
 * therefore parse their arguments themselves, stopping at the first error.
 */
#include "commands/interaction_log/interaction_log_commands.h"

#include "bridge/answer.h"
#include "bridge/typed_command.h"
#include "interaction_log/interaction_log.h"
#include "records/audit_chain.h"
#include "records/json/args.h"
#include "services/export_renderer/interaction_log_export.h"
#include "services/pdf/font_library.h"

namespace ormalux::commands::interaction_log {

namespace {

using bridge::answer;
using bridge::Answer;
using bridge::CommandContext;

}  // namespace

void register_interaction_log_commands(bridge::Dispatcher& d, const Endpoints& endpoints) {
    // The cap is checked on the call's JSON text before parsing, and escapes count as what they
    // stand for: {\"a\":1} inside a string is 9 bytes as sent but counts 7. The refusal's words
    // come from the log's own function, which is given the size found.
    d.cap_text("interaction_log_append", ormalux::interaction_log::kInteractionLineCap,
               ormalux::interaction_log::line_over_cap_text);
    bridge::add_typed<std::string>(d, "interaction_log_append", {"jsonLine"}, [](CommandContext& ctx, auto& line) {
        return answer(ormalux::interaction_log::interaction_log_append(ctx.app().data_dir(), line));
    });
    // Registered by hand because add_typed treats every key as required, and a session may be read
    // without a limit.
    d.add("interaction_log_read_session", [](const json::Value& args, CommandContext& ctx) -> Answer {
        ORMA_ASSIGN_OR_RETURN(auto session, json::arg<std::string>(args, ctx.command(), "sessionId"));
        // An absent limit is no error; it reaches the log as an empty optional, and the log
        // decides what that means.
        ORMA_ASSIGN_OR_RETURN(auto limit, json::optional_arg<uint32_t>(args, ctx.command(), "limit"));
        return answer(ormalux::interaction_log::interaction_log_read_session(ctx.app().data_dir(), session, limit));
    });
    d.add("interaction_log_read_tail", [](const json::Value& args, CommandContext& ctx) -> Answer {
        ORMA_ASSIGN_OR_RETURN(auto limit, json::arg<uint32_t>(args, ctx.command(), "limit"));
        // Only the limit is required here; without beforeTimestampMs the log is given no upper
        // time.
        ORMA_ASSIGN_OR_RETURN(auto before, json::optional_arg<uint64_t>(args, ctx.command(), "beforeTimestampMs"));
        return answer(ormalux::interaction_log::interaction_log_read_tail(ctx.app().data_dir(), limit, before));
    });
    d.add("vault_read_interaction_tail_for_date", [](const json::Value& args, CommandContext& ctx) -> Answer {
        ORMA_ASSIGN_OR_RETURN(auto date, json::arg<std::string>(args, ctx.command(), "date"));
        // Read as 64 bits, unlike the 32-bit limit of the two reads above, to match the type this
        // read takes. The date is read first, so a call lacking both is answered about the date.
        ORMA_ASSIGN_OR_RETURN(auto limit, json::arg<uint64_t>(args, ctx.command(), "limit"));
        ORMA_ASSIGN_OR_RETURN(auto before, json::optional_arg<uint64_t>(args, ctx.command(), "beforeTimestampMs"));
        return answer(
            ormalux::interaction_log::vault_read_interaction_tail_for_date(ctx.app().data_dir(), date, limit, before));
    });
    bridge::add_typed<std::string>(
        d, "interaction_log_delete_session", {"sessionId"}, [](CommandContext& ctx, auto& session) {
            return answer(ormalux::interaction_log::interaction_log_delete_session(ctx.app().data_dir(), session));
        });
    // The whole request is one record under "request", so a bad field is answered before the
    // export begins.
    bridge::add_typed<records::InteractionLogExportRequest>(
        d, "interaction_log_export_session", {"request"}, [](CommandContext& ctx, auto& request) {
            return answer(services::export_renderer::interaction_log_export_session(
                ctx.app(), request, services::pdf::FontLibrary::system()));
        });
}

}  // namespace ormalux::commands::interaction_log
