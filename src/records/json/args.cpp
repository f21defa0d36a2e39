/*
 * Builds the rejection texts for command arguments by joining fixed wording with the names passed
 * in.
 */
#include "records/json/args.h"

namespace ormalux::json {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view error) {
    std::string s = "invalid args `";
    s += key;
    s += "` for command `";
    s += command;
    s += "`: ";
    s += error;
    return s;
}

// arg() passes this text to invalid_args() as the error, so the final message names the command
// and the key twice.
std::string missing_required_key(std::string_view command, std::string_view key) {
    std::string s = "command ";
    s += command;
    s += " missing required key ";
    s += key;
    return s;
}

std::string unnamed_argument(std::string_view command) {
    std::string s = "command ";
    s += command;
    s += " has an argument with no name with a non-optional value";
    return s;
}

}  // namespace ormalux::json
