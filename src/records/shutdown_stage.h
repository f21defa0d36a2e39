#pragma once
// The payload of "orma://shutdown-stage": exactly two keys, stage then status.
#include <string>

#include "records/json/record.h"

namespace ormalux::records {

struct ShutdownStage {
    std::string stage;   // "0-ollama-unload" .. "4-tree-kill"
    std::string status;  // "starting", "ok", "timeout", ...
};
constexpr auto json_record(json::tag<ShutdownStage>) {
    return json::record<ShutdownStage>("ShutdownStage", json::required("stage", &ShutdownStage::stage),
                                       json::required("status", &ShutdownStage::status));
}

}  // namespace ormalux::records
