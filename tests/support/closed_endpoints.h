#pragma once
// Endpoints for tests of families that must not reach anything: every address
// is a loopback port where nothing listens, so a stray call fails at once
// instead of touching a developer's own runtime or the network.
#include "app/endpoints.h"

namespace ormalux::testing {

inline Endpoints closed_endpoints() {
    const std::string closed = "http://127.0.0.1:9";
    Endpoints e;
    e.runtime = e.anthropic_root = e.deepseek_root = e.kimi_root = closed;
    e.brave_root = e.tavily_root = e.hub_root = closed;
    e.update_endpoint = closed + "/latest.json";
    return e;
}

}  // namespace ormalux::testing
