// Runs one command of the core headlessly, through the same dispatcher the
// window uses:
//   ormalux-invoke [--data-dir D] [--timeout S] [--endpoints FILE] COMMAND [ARGS_JSON]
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
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "app/endpoints.h"
#include "bridge/command_table.h"
#include "bridge/dispatcher.h"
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
        if (arg == "--list") {
            inv.list = true;
            continue;
        }
        if (arg == "--data-dir" || arg == "--timeout" || arg == "--endpoints") {
            if (i + 1 >= argc) return usage("a value must follow --data-dir, --timeout and --endpoints");
            std::string value = argv[++i];
            if (auto status = read_option(arg, value, inv)) return status;
            continue;
        }
        if (arg.size() > 1 && arg.substr(0, 2) == "--") return usage("unknown option");
        break;
    }
    if (inv.list && i < argc) return usage("--list takes no command");
    if (!inv.list && i >= argc) return usage(nullptr);
    if (!inv.list) inv.command = argv[i++];
    if (i < argc) inv.args_text = argv[i++];
    if (i < argc) return usage("too many arguments");
    return std::nullopt;
}

[[noreturn]] void list_commands(const bridge::Dispatcher& dispatcher) {
    for (const bridge::CommandRow& row : bridge::command_table())
        if (dispatcher.has_handler(row.name)) std::printf("%.*s\n", static_cast<int>(row.name.size()), row.name.data());
    leave(0);
}

// Prints the answer as it comes, then waits until the command and every task
// it started have ended, within the time-out.
[[noreturn]] void invoke_and_leave(bridge::Dispatcher& dispatcher, const std::string& command, json::Value args,
                                   double timeout_s) {
    std::mutex mu;
    std::condition_variable answered;
    std::optional<bridge::Answer> answer;
    dispatcher.invoke(command, std::move(args), [&](const bridge::Answer& a) {
        std::string text = a.text() + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        std::lock_guard lock(mu);
        answer = a;
        answered.notify_all();
    });

    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    {
        std::unique_lock lock(mu);
        if (!answered.wait_until(lock, deadline, [&] { return answer.has_value(); })) leave(2);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    left = std::max(left, std::chrono::milliseconds(0));
    if (!dispatcher.wait_idle(left)) leave(2);
    left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!TaskRuntime::shared().wait_idle(std::max(left, std::chrono::milliseconds(0)))) leave(2);
    leave(answer->ok() ? 0 : 1);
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
    host::HeadlessAppHandle host(inv.data_dir.value_or(fs::path()), executable_dir(), save_path, stderr);
    auto* dispatcher = new bridge::Dispatcher(host);  // left to the process's end: see leave()
    register_all_commands(*dispatcher, inv.endpoints);
    if (inv.list) list_commands(*dispatcher);
    invoke_and_leave(*dispatcher, inv.command, std::move(*args), inv.timeout_s);
}
