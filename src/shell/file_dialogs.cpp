/*
 * Shows a native GTK chooser and turns its answer into an optional path, where empty means
 * cancelled. Exports come in through save_dialog, which moves to the GTK thread when needed and
 * blocks for the answer; the page comes in through file_dialog, which runs the chooser directly
 * and so has to be on that thread already. Both try a queued test answer first, which leaves the
 * remembered folders unchanged.
 */
#include <gtk/gtk.h>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/builtin_call.h"
#include "shell/gtk_shell.h"
#include "shell/gtk_thread.h"

// The file choosers: the page's open and save dialogs, and the exports' save
// dialog. Each starts where the last one of its kind was answered; a path
// picked for saving is recorded as a place an export may write.
namespace ormalux::gtk {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> run_file_chooser(GtkWindow* parent, GtkFileChooserAction action, const std::string& title,
                                         const std::string& default_name,
                                         const std::vector<std::pair<std::string, std::vector<std::string>>>& filters,
                                         const fs::path& start_folder) {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent, action, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    if (!start_folder.empty()) gtk_file_chooser_set_current_folder(fc, start_folder.c_str());
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        if (!default_name.empty()) gtk_file_chooser_set_current_name(fc, default_name.c_str());
    }
    for (const auto& [name, extensions] : filters) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, name.c_str());
        // Extensions come without a dot: "png" becomes the pattern "*.png".
        for (const std::string& ext : extensions) gtk_file_filter_add_pattern(f, ("*." + ext).c_str());
        // The chooser takes over the new filter's floating reference, so it is not released here.
        gtk_file_chooser_add_filter(fc, f);
    }
    std::optional<fs::path> picked;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        // The name can be null even after an accept, when the choice has no local path; that
        // counts as a cancel.
        if (char* file = gtk_file_chooser_get_filename(fc)) {
            picked = fs::path(file);
            g_free(file);
        }
    }
    // No parent widget owns a native chooser, so this reference must be dropped here.
    g_object_unref(chooser);
    return picked;
}

// Tolerates malformed input: a missing or non-array list gives no filters, and non-string
// extensions are skipped, so ["png", 3] yields just "png".
std::vector<std::pair<std::string, std::vector<std::string>>> filters_argument(const json::Value& args) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    const json::Value* list = member(args, "filters");
    if (!list || !list->is_array()) return out;
    for (const json::Value& f : list->as_array()) {
        std::vector<std::string> exts;
        if (const json::Value* e = member(f, "extensions"); e && e->is_array())
            for (const json::Value& x : e->as_array())
                if (x.is_string()) exts.push_back(x.as_string());
        out.emplace_back(string_arg(f, "name"), std::move(exts));
    }
    return out;
}

}  // namespace

std::optional<fs::path> GtkShell::save_dialog(const SaveDialogRequest& request) {
    // What the user picked may be written by an export: record it first.
    if (auto given = take_test_dialog_answer()) {
        // The outer optional says whether the test answered, the inner one whether it picked a
        // path.
        if (*given) export_destinations_.record(**given);
        return *given;
    }
    auto ask = [this, request] {
        auto picked = run_file_chooser(window_, GTK_FILE_CHOOSER_ACTION_SAVE, request.title, request.default_file_name,
                                       request.filters, folders_.start_folder(request.title));
        if (picked) {
            export_destinations_.record(*picked);
            folders_.remember(request.title, *picked);
        }
        return picked;
    };
    // On the loop's own thread, posting and then waiting would deadlock, so the dialog runs in
    // place.
    if (g_main_context_is_owner(g_main_context_default())) return ask();
    // A promise cannot be copied; sharing it lets the posted closure be.
    auto done = std::make_shared<std::promise<std::optional<fs::path>>>();
    auto answer = done->get_future();
    on_gtk_thread([ask, done] { done->set_value(ask()); });
    return answer.get();
}

void GtkShell::file_dialog(const BuiltinCall& c) {
    std::optional<fs::path> picked;
    if (auto given = c.shell.take_test_dialog_answer()) {
        picked = std::move(*given);
    } else {
        const json::Value* options = member(c.args, "options");
        // The settings may sit under "options" or directly in the arguments.
        const json::Value& o = options ? *options : c.args;
        std::string kind = string_arg(o, "title");
        // Only the last part of defaultPath is used, as the suggested name when saving:
        // "/tmp/a.pdf" gives "a.pdf", while the folder comes from folders_.
        picked = run_file_chooser(c.w, c.op == "save" ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
                                  kind, fs::path(string_arg(o, "defaultPath")).filename(), filters_argument(o),
                                  c.shell.folders_.start_folder(kind));
        if (picked) c.shell.folders_.remember(kind, *picked);
    }
    // The page hands a saved path back to an export command, which writes
    // only to paths recorded here.
    if (picked && c.op == "save") c.shell.export_destinations_.record(*picked);
    c.answer(picked ? json::Value(picked->string()) : json::Value());
}
}  // namespace ormalux::gtk
