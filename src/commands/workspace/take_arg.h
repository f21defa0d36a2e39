#pragma once
// Taking one named page argument of a command, with the bridge's rejection
// texts: "invalid args `<key>` for command `<name>`: <reason>".
#include <string>
#include <string_view>

#include "records/json/record.h"
#include "util/result.h"

namespace ormalux::commands {

template <class T>
Result<T> take_arg(const json::Value& args, std::string_view key, std::string_view command) {
    std::string prefix = "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
    const json::Value* value = args.find(key);
    if (!value) {
        return err(prefix + "command " + std::string(command) + " missing required key " + std::string(key));
    }
    auto read = json::from_value<T>(*value);
    if (!read) return err(prefix + read.error());
    return read;
}

}  // namespace ormalux::commands
