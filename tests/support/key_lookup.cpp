/*
 * Answers key lookups from fixed data held in two lambdas, touching neither the data folder nor a
 * secret store.
 */
#include "support/key_lookup.h"

namespace ormalux::testing {

services::external_http::KeyLookup fixed_key_lookup(std::string secret) {
    services::external_http::KeyLookup k;
    k.list_active_keys = [](const std::filesystem::path&,
                            std::string_view profile) -> Result<std::vector<records::ActiveKeyRef>> {
        std::vector<records::ActiveKeyRef> refs;
        for (const char* p : {"claude", "deepseek", "kimi", "brave_search", "tavily_search"})
            refs.push_back({std::string(profile), p, "main"});
        return refs;
    };
    // The secret is captured by copy because the lambda outlives this call; all three arguments
    // are ignored, so an unlisted provider gets it too.
    k.get_provider_key = [secret](std::string_view, std::string_view, std::string_view) -> Result<std::string> {
        return secret;
    };
    return k;
}

}  // namespace ormalux::testing
