#pragma once
// Calls one command through a dispatcher and waits for its answer.
#include <future>
#include <string>

#include "bridge/dispatcher.h"
#include "records/json/parse.h"
#include "records/json/writer.h"

namespace ormalux::testing {

struct CommandReply {
    bool ok = false;
    std::string json;  // the answer's JSON text
};

inline CommandReply call_command(bridge::Dispatcher& dispatcher, const std::string& name,
                                 const std::string& args = "{}") {
    std::promise<CommandReply> done;
    dispatcher.invoke(name, json::parse(args).value(), [&](const bridge::Answer& a) {
        done.set_value({a.ok(), a.text()});
    });
    return done.get_future().get();
}

}  // namespace ormalux::testing
