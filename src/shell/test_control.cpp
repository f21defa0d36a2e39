/*
 * Reads request lines from standard input in a main-loop watch and turns each into a call on the
 * web view or an entry in a queue. Script runs and snapshots finish later in WebKit callbacks, so
 * answers may leave in another order than their requests came; the id pairs them up. A dialog
 * request only queues its answer, which take_test_dialog_answer hands out afterwards, oldest
 * first. That queue is shared state, touched only under test_dialog_mu_.
 */
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "records/json/parse.h"
#include "records/json/writer.h"
#include "shell/builtin_call.h"
#include "shell/gtk_shell.h"

// The page's end-to-end test drives the window through standard input: one
// JSON request per line, one JSON answer per line on standard output. It
// runs scripts in the page, takes snapshots and answers file choosers.
namespace ormalux::gtk {

namespace fs = std::filesystem;

struct GtkShell::ControlSignals {
    static gboolean control_readable(GIOChannel* channel, GIOCondition, gpointer self) {
        gchar* line = nullptr;
        gsize length = 0;
        GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
        // End of input or a read error ends the watch for good. Any other status without a line
        // keeps it and waits for more.
        if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) return G_SOURCE_REMOVE;
        if (line) {
            static_cast<GtkShell*>(self)->on_control(std::string(line, length));
            g_free(line);
        }
        return G_SOURCE_CONTINUE;
    }
};

void GtkShell::watch_test_control() {
    GIOChannel* in = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), &ControlSignals::control_readable, this);
    // The watch holds its own reference to the channel, so dropping this one leaves it reading.
    g_io_channel_unref(in);
}

namespace {

// Carries a request into a C callback, which can't capture. The callback owns it and frees it; a
// branch that starts no asynchronous call deletes it itself.
struct ControlCall {
    GtkShell* shell;
    int64_t id;
    std::string path;
};

// value_json goes in as it stands, so it must already be JSON text: a string needs its quotes and
// escapes.
void control_answer(int64_t id, bool ok, const std::string& value_json) {
    std::string line =
        "{\"id\":" + std::to_string(id) + ",\"ok\":" + (ok ? "true" : "false") + ",\"value\":" + value_json + "}\n";
    std::fputs(line.c_str(), stdout);
    // Stdout to a pipe is buffered in blocks: without the flush the test would wait for an answer
    // still held here.
    std::fflush(stdout);
}

}  // namespace

// {"id":N,"op":"eval","js":BODY} runs BODY as an async function in the page
// and answers its JSON value; {"id":N,"op":"shot","path":P} writes the view's
// visible part as a PNG; {"id":N,"op":"dialog","path":P} answers the next
// file chooser with P (null: the user cancelled).
void GtkShell::on_control(const std::string& line) {
    if (!view_) return;  // the window is gone: the process is ending
    auto request = json::parse(line);
    // A line that is not a JSON object gets no answer at all. One without a numeric id is answered
    // with id 0.
    if (!request || !request->is_object()) return;
    auto id = number(member(*request, "id"));
    auto* call = new ControlCall{this, id ? static_cast<int64_t>(*id) : 0, string_arg(*request, "path")};
    std::string op = string_arg(*request, "op");
    if (op == "eval") {
        webkit_web_view_call_async_javascript_function(
            view_, string_arg(*request, "js").c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<ControlCall> c(static_cast<ControlCall*>(data));
                GError* error = nullptr;
                JSCValue* v =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (!v) {
                    control_answer(c->id, false, json::write_compact(json::Value(error ? error->message : "failed")));
                    if (error) g_error_free(error);
                    return;
                }
                // undefined has no JSON form, so a script that returns nothing is answered with
                // null.
                char* text = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
                control_answer(c->id, true, text ? text : "null");
                g_free(text);
                g_object_unref(v);
            },
            call);
        return;
    }
    if (op == "shot") {
        webkit_web_view_get_snapshot(
            view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<ControlCall> c(static_cast<ControlCall*>(data));
                cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                bool ok = s && cairo_surface_write_to_png(s, c->path.c_str()) == CAIRO_STATUS_SUCCESS;
                if (s) cairo_surface_destroy(s);
                control_answer(c->id, ok, "null");
            },
            call);
        return;
    }
    if (op == "dialog") {
        const json::Value* path = member(*request, "path");
        {
            // The lock covers the push alone and is released before the answer is written. A path
            // that is missing or not a string counts as a cancel.
            std::lock_guard lock(test_dialog_mu_);
            test_dialog_answers_.push_back(path && path->is_string() ? std::optional<fs::path>(path->as_string())
                                                                     : std::nullopt);
        }
        control_answer(call->id, true, "null");
        delete call;
        return;
    }
    control_answer(call->id, false, "\"unknown op\"");
    delete call;
}

// The outer optional tells whether an answer was queued, the inner one whether it holds a path.
// After requests with "/tmp/a" and then null, the first call gives that path, the second a present
// but empty value (cancelled), the third nullopt.
std::optional<std::optional<fs::path>> GtkShell::take_test_dialog_answer() {
    if (!options_.test_control) return std::nullopt;
    std::lock_guard lock(test_dialog_mu_);
    if (test_dialog_answers_.empty()) return std::nullopt;
    auto next = std::move(test_dialog_answers_.front());
    test_dialog_answers_.pop_front();
    return next;
}
}  // namespace ormalux::gtk
