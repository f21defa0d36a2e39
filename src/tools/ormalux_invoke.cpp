// Runs one command of the core headlessly, through the same dispatcher the
// window uses:
//   ormalux-invoke [--data-dir D] [--timeout S] [--endpoints FILE] COMMAND [ARGS_JSON]
//   ormalux-invoke [--data-dir D] [--timeout S] [--endpoints FILE] --batch
//   ormalux-invoke --list | --help
// The answer's JSON text goes to standard output, each event to standard error
// as one line {"event":"<name>","payload":<json>}. Exit status: 0 for a
// success answer, 1 for an error answer, 2 when the time-out (default 120 s)
// passed before the answer and every task the command started had ended, or
// for a malformed command line. A save dialog answers ORMALUX_INVOKE_SAVE_PATH
// (unset: cancelled). FILE is a JSON object whose keys are Endpoints field
// names ("runtime", "anthropic_root", ...) and whose values replace those
// addresses for this run, so scripts can point the core at their own loopback
// servers; an unknown key or a value that is not a string is a malformed
// command line. --list prints the name of every command that has a handler,
// one per line in the command table's order; --help prints the usage; both
// exit 0.
//
// --batch runs many commands in one process, one after the other, so that a
// script's sequence of calls does not pay for a process each: standard input
// holds one JSON object per line, {"command":…, "args":{…}, "endpoints":FILE,
// "savePath":…} ("args" defaults to {}, "endpoints" to the command line's,
// "savePath" to a cancelled dialog). Each call runs to its end (its tasks
// too); its events go to standard output as above, then one line
// {"ok":<bool>,"answer":<json>}. A line above the bridge's size, or one that
// holds an escape of no character (a lone surrogate), is answered with an
// error in that form and the batch goes on. Exit status 0 at the end of the
// input, 2 for a malformed line or a call that outlived the time-out.
//
// While a window runs on the data folder, a command that changes what the
// window holds (state, profile, personas, sessions, keys) is answered with an
// error that names the window, and runs nothing; every other command runs.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/endpoints.h"
#include "app/window_lock.h"
#include "bridge/command_table.h"
#include "bridge/dispatcher.h"
#include "bridge/text_size.h"
#include "commands/register_all.h"
#include "host/headless_app_handle.h"
#include "lib.h"
#include "records/json/parse.h"
#include "util/data_root.h"
#include "util/files.h"
#include "util/task_runtime.h"

namespace {

using namespace ormalux;
namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: ormalux-invoke [--data-dir D] [--timeout S] [--endpoints FILE] COMMAND [ARGS_JSON]\n"
    "       ormalux-invoke [--data-dir D] [--timeout S] [--endpoints FILE] --batch\n"
    "       ormalux-invoke --list | --help\n";

int usage(const char* problem) {
    if (problem) std::fprintf(stderr, "ormalux-invoke: %s\n", problem);
    std::fputs(kUsage, stderr);
    return 2;
}

// Ends the process at once: a command still running must not hold it open.
[[noreturn]] void leave(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

fs::path executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

// What the command line asks for.
struct Invocation {
    std::optional<fs::path> data_dir;
    double timeout_s = 120;
    // The compiled-in addresses; --endpoints points them at loopback servers.
    Endpoints endpoints;
    bool list = false;
    bool batch = false;
    std::string command;
    std::string args_text = "{}";
};

// The value of --data-dir, --timeout or --endpoints; an exit status when it is malformed.
std::optional<int> read_option(std::string_view option, const std::string& value, Invocation& inv) {
    if (option == "--endpoints") {
        auto text = read_file(value);
        if (!text) return usage(("--endpoints: " + text.error()).c_str());
        auto read = endpoints_with_overrides(std::move(inv.endpoints), *text);
        if (!read) return usage(("--endpoints " + value + ": " + read.error()).c_str());
        inv.endpoints = std::move(*read);
    } else if (option == "--data-dir") {
        std::error_code ec;
        if (!value.empty()) inv.data_dir = fs::absolute(value, ec);
        if (value.empty() || ec) return usage("--data-dir takes a folder");
    } else {
        char* end = nullptr;
        inv.timeout_s = std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0' || !(inv.timeout_s > 0) || inv.timeout_s > 1e9)
            return usage("--timeout takes a positive number of seconds");
    }
    return std::nullopt;
}

// The command line read into `inv`; an exit status when the process ends
// here (--help, or a malformed line).
std::optional<int> read_command_line(int argc, char** argv, Invocation& inv) {
    int i = 1;
    for (; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--list" || arg == "--batch") {
            (arg == "--list" ? inv.list : inv.batch) = true;
            continue;
        }
        if (arg == "--data-dir" || arg == "--timeout" || arg == "--endpoints") {
            if (i + 1 >= argc) return usage("a value must follow --data-dir, --timeout and --endpoints");
            std::string value = argv[++i];
            if (auto status = read_option(arg, value, inv)) return status;
            continue;
        }
        if (arg.size() > 1 && arg.substr(0, 2) == "--")
            return usage(("unknown option '" + std::string(arg) + "'").c_str());
        break;
    }
    if (inv.list && inv.batch) return usage("--list and --batch exclude each other");
    if ((inv.list || inv.batch) && i < argc) return usage("--list and --batch take no command");
    if (inv.list || inv.batch) return std::nullopt;
    if (i >= argc) return usage(nullptr);
    inv.command = argv[i++];
    if (i < argc) inv.args_text = argv[i++];
    if (i < argc) return usage("too many arguments");
    return std::nullopt;
}

[[noreturn]] void list_commands(const bridge::Dispatcher& dispatcher) {
    for (const bridge::CommandRow& row : bridge::command_table())
        if (dispatcher.has_handler(row.name)) std::printf("%.*s\n", static_cast<int>(row.name.size()), row.name.data());
    leave(0);
}

// Runs the command, then waits until it and every task it started have
// ended, within the time-out: its answer, or none when the time-out passed
// first. `on_answer` sees the answer as soon as it comes.
std::optional<bridge::Answer> run_to_end(bridge::Dispatcher& dispatcher, const std::string& command, json::Value args,
                                         double timeout_s, std::function<void(const bridge::Answer&)> on_answer) {
    std::mutex mu;
    std::condition_variable answered;
    std::optional<bridge::Answer> answer;
    dispatcher.invoke(command, std::move(args), [&](const bridge::Answer& a) {
        if (on_answer) on_answer(a);
        std::lock_guard lock(mu);
        answer = a;
        answered.notify_all();
    });

    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    auto left = [&] {
        return std::max(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
            std::chrono::milliseconds(0));
    };
    {
        std::unique_lock lock(mu);
        if (!answered.wait_until(lock, deadline, [&] { return answer.has_value(); })) return std::nullopt;
    }
    if (!dispatcher.wait_idle(left()) || !TaskRuntime::shared().wait_idle(left())) return std::nullopt;
    std::lock_guard lock(mu);
    return answer;
}

// A command that changes what a window holds is refused while a window runs
// on the folder, which would save its own copy over the change; the hold
// taken for it keeps a window from starting until the command has ended.
Result<UniqueFd> hold_against_window(const std::optional<fs::path>& data_dir, const std::string& command) {
    if (!data_dir || !bridge::changes_what_the_window_holds(command)) return UniqueFd();
    auto held = app::hold_folder_against_window(*data_dir);
    if (held) return std::move(*held);
    std::string window = held.error().pid ? "the Ormalux window (process " + std::to_string(held.error().pid) + ")"
                                          : "an Ormalux window";
    return err(window + " is running on the data folder " + path_text(*data_dir) + ": " + command +
               " would change what the window holds, and the window would write over it; close the window first");
}

// Prints the answer as it comes; the exit status follows it.
[[noreturn]] void invoke_and_leave(bridge::Dispatcher& dispatcher, const std::string& command, json::Value args,
                                   double timeout_s) {
    auto answer = run_to_end(dispatcher, command, std::move(args), timeout_s, [](const bridge::Answer& a) {
        std::string text = a.text() + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    });
    leave(!answer ? 2 : answer->ok() ? 0 : 1);
}

// One line of --batch's input.
struct BatchCall {
    std::string command;
    json::Value args = json::Object{};
    std::string endpoints_file;  // empty: the command line's endpoints
    std::optional<fs::path> save_path;
};

Result<BatchCall> batch_call_of(std::string_view line) {
    auto value = json::parse(line);
    ORMA_TRY_WITH(value, "not JSON: ");
    if (!value->is_object()) return err("not a JSON object");
    // A mistyped key ("arg", "savepath") would run the call without it.
    for (const auto& [key, _] : value->as_object())
        if (key != "command" && key != "args" && key != "endpoints" && key != "savePath")
            return err("unknown key \"" + key + "\" (the keys are command, args, endpoints and savePath)");
    BatchCall call;
    const json::Value* command = value->find("command");
    if (!command || !command->is_string()) return err("\"command\" must be a text");
    call.command = command->as_string();
    if (const json::Value* args = value->find("args")) call.args = *args;
    if (const json::Value* v = value->find("endpoints")) {
        if (!v->is_string()) return err("\"endpoints\" must be a text");
        call.endpoints_file = v->as_string();
    }
    if (const json::Value* v = value->find("savePath")) {
        if (!v->is_string()) return err("\"savePath\" must be a text");
        call.save_path = fs::path(v->as_string());
    }
    return call;
}

// Standard input cut into lines at line feeds, read as it comes (a script
// may wait for each answer before it writes the next line).
class BatchInput {
public:
    // The next line, without its line feed: false at the end of the input. A
    // line above the bridge's size is read to its end but not kept (`whole`
    // false), so it costs no more than reading its bytes.
    bool next(std::string& line, bool& whole) {
        line.clear();
        whole = true;
        bool any = false;
        for (;;) {
            if (at_ == end_) {
                ssize_t n = ::read(0, piece_, sizeof piece_);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return any;
                at_ = 0;
                end_ = static_cast<size_t>(n);
            }
            any = true;
            const auto* lf = static_cast<const char*>(std::memchr(piece_ + at_, '\n', end_ - at_));
            const size_t n = static_cast<size_t>(lf ? lf - piece_ : static_cast<ptrdiff_t>(end_)) - at_;
            if (whole && line.size() + n > bridge::kMaxMessageBytes) {
                whole = false;
                std::string().swap(line);
            }
            if (whole) line.append(piece_ + at_, n);
            at_ += n + (lf ? 1 : 0);
            if (lf) return true;
        }
    }

private:
    char piece_[1 << 16];
    size_t at_ = 0, end_ = 0;
};

void print_batch_answer(const bridge::Answer& answer) {
    std::string out =
        std::string(R"({"ok":)") + (answer.ok() ? "true" : "false") + R"(,"answer":)" + answer.text() + "}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

[[noreturn]] void run_batch(host::HeadlessAppHandle& host, const Invocation& inv) {
    // One dispatcher per set of endpoints, each kept for the calls after it.
    std::map<std::string, bridge::Dispatcher*> dispatchers;  // left to the process's end: see leave()
    BatchInput input;
    std::string line;
    bool whole = true;
    for (int at = 1; input.next(line, whole); ++at) {
        if (!whole) {
            print_batch_answer(bridge::Answer(err(bridge::message_too_large_text())));
            continue;
        }
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto call = batch_call_of(line);
        // Text that is no Unicode is a call that cannot be read, not a broken input.
        if (!call && bridge::holds_lone_surrogate(line)) {
            print_batch_answer(bridge::Answer(
                err("Line " + std::to_string(at) +
                    " holds half of a UTF-16 surrogate pair alone (an escape from \\uD800 to \\uDFFF), which is no "
                    "character; it was not run.")));
            continue;
        }
        if (!call) leave(usage(("--batch line " + std::to_string(at) + ": " + call.error()).c_str()));
        bridge::Dispatcher*& dispatcher = dispatchers[call->endpoints_file];
        if (!dispatcher) {
            Endpoints endpoints = inv.endpoints;
            if (!call->endpoints_file.empty()) {
                auto text = read_file(call->endpoints_file);
                auto read =
                    text ? endpoints_with_overrides(std::move(endpoints), *text) : Result<Endpoints>(err(text.error()));
                if (!read) leave(usage(("--batch endpoints " + call->endpoints_file + ": " + read.error()).c_str()));
                endpoints = std::move(*read);
            }
            dispatcher = new bridge::Dispatcher(host);
            register_all_commands(*dispatcher, endpoints);
        }
        host.set_save_path(call->save_path);
        auto held = hold_against_window(inv.data_dir, call->command);
        auto answer = held ? run_to_end(*dispatcher, call->command, std::move(call->args), inv.timeout_s, nullptr)
                           : std::optional<bridge::Answer>(err(held.error()));
        if (!answer) leave(2);
        print_batch_answer(*answer);
    }
    leave(0);
}

}  // namespace

int main(int argc, char** argv) {
    Invocation inv;
    if (auto status = read_command_line(argc, argv, inv)) return *status;
    auto args = json::parse(inv.args_text);
    if (!args) return usage(("ARGS_JSON is not JSON: " + args.error()).c_str());

    if (inv.data_dir) {
        override_data_root(*inv.data_dir);
    } else if (auto root = resolve_data_root()) {
        inv.data_dir = *root;
    }
    std::optional<fs::path> save_path;
    if (const char* p = std::getenv("ORMALUX_INVOKE_SAVE_PATH"); p && *p) save_path = fs::path(p);

    prepare_core();
    // A batch's events share standard output with its answers, in order.
    host::HeadlessAppHandle host(inv.data_dir.value_or(fs::path()), executable_dir(), save_path,
                                 inv.batch ? stdout : stderr);
    if (inv.batch) run_batch(host, inv);
    auto* dispatcher = new bridge::Dispatcher(host);  // left to the process's end: see leave()
    register_all_commands(*dispatcher, inv.endpoints);
    if (inv.list) list_commands(*dispatcher);
    auto held = hold_against_window(inv.data_dir, inv.command);  // kept to the process's end
    if (!held) {
        std::string text = bridge::Answer(err(held.error())).text() + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
        leave(1);
    }
    invoke_and_leave(*dispatcher, inv.command, std::move(*args), inv.timeout_s);
}
