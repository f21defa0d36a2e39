#pragma once
// Every command name the page may invoke, with the way it runs: synchronous
// commands one at a time in call order on the command thread, asynchronous
// ones each as its own task, and the key commands, which wait on the Secret
// Service, one at a time in call order on a keyring thread of their own, so
// that a keyring that stalls keeps no other command waiting. The table is fixed; which rows have a handler is
// decided by the families that register themselves (see dispatcher.h).
#include <span>
#include <string_view>

namespace ormalux::bridge {

enum class CommandKind { Sync, Async, Keyring };

struct CommandRow {
    std::string_view name;
    CommandKind kind;
    bool changes_window = false;  // see changes_what_the_window_holds
};

// All rows, in the order of their families.
std::span<const CommandRow> command_table();

// The row whose name equals `name` byte for byte, or nullptr.
const CommandRow* find_command(std::string_view name);

// Rows that are never given a handler: the page must not reach them.
// `provider_key_get_active_secret` would hand a provider key to the page;
// the core's clients read keys in-process instead.
bool is_withheld_command(std::string_view name);

// Rows that change what a running window holds and saves (its state and
// profile, personas, sessions, keys and key defaults): ormalux-invoke refuses
// them while a window runs on the data folder, since the window would write
// its own copy over the change.
bool changes_what_the_window_holds(std::string_view name);

}  // namespace ormalux::bridge
