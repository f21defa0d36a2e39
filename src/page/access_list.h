#pragma once
// The compiled-in list of the shell's built-in operations ("plugin:<module>|
// <operation>") that the page may call, and the gate every invoke passes.
// Program commands (bare names) are not looked up: they go to the dispatcher.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ormalux::page {

struct AccessGrant {
    bool local_page = true;             // serves the embedded page only
    std::vector<std::string> windows;   // glob patterns over window labels
    std::vector<std::string> webviews;  // glob patterns over web-view labels
    std::optional<uint64_t> scope_key;
};

struct PageAccessList {
    // Keyed by the full operation name; keys compare as bytes.
    std::map<std::string, std::vector<AccessGrant>, std::less<>> allowed;
    std::map<std::string, std::vector<AccessGrant>, std::less<>> denied;
    bool check_program_commands = false;
};

// The program's list: 103 operations, all for window "main" and the local page.
const PageAccessList& page_access_list();

// Where an invoke comes from, as the shell establishes it.
struct InvokeOrigin {
    bool local_page = false;  // the top frame of the page served from the embedded assets
    std::string window_label;
    std::string webview_label;
};

// A built-in operation the gate let through, with the grants that matched.
struct BuiltinCall {
    std::string module;
    std::string operation;
    std::vector<AccessGrant> grants;
};

// The gate's decision for a name that passed the origin check: a built-in
// operation to hand to its module, nullopt for a program command (to the
// dispatcher), or the refusal text "Command <name> not allowed by ACL".
Result<std::optional<BuiltinCall>> gate_invoke(const PageAccessList& list, std::string_view name,
                                               const InvokeOrigin& origin);

// "Command <name> not allowed by ACL".
std::string not_allowed_text(std::string_view name);
// "Command <name> not found": for a program command the full name, for a
// granted operation its module lacks the operation name alone.
std::string not_found_text(std::string_view name);

}  // namespace ormalux::page
