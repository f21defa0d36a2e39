#pragma once
// Every outside address the core talks to, fixed when the core is built. The
// product uses the compiled-in values; tests point the fields at loopback
// fakes. Nothing the page sends and no environment variable changes them.
#include <string>
#include <string_view>

#include "util/result.h"

namespace ormalux {

// A default-constructed value holds the compiled-in addresses.
struct Endpoints {
    // The local model runtime (an Ollama-compatible HTTP interface).
    std::string runtime = "http://127.0.0.1:11434";
    // API roots of the external providers; each client joins its own path.
    std::string anthropic_root = "https://api.anthropic.com";
    std::string deepseek_root = "https://api.deepseek.com";
    std::string kimi_root = "https://api.moonshot.ai";
    std::string brave_root = "https://api.search.brave.com";
    std::string tavily_root = "https://api.tavily.com";
    // The Hugging Face hub.
    std::string hub_root = "https://huggingface.co";
    // The release manifest of the self-update.
    std::string update_endpoint = "https://updates.tellwrightsystems.com/ormalux/latest.json";
};

// `base` with the fields that a JSON object names (keys are the field names
// above, values texts) replaced. For the headless tool's test runs only: the
// window program never reads such a file. Fails on text that is not a JSON
// object, an unknown key, or a value that is not a string.
Result<Endpoints> endpoints_with_overrides(Endpoints base, std::string_view json_text);

}  // namespace ormalux
