#include "services/external_http/provider_key.h"

#include <gtest/gtest.h>

#include "records/json/record.h"

namespace ormalux::services::external_http {
namespace {

using records::ActiveKeyRef;

struct Lookup {
    Result<std::vector<ActiveKeyRef>> refs = std::vector<ActiveKeyRef>{};
    Result<std::string> secret = std::string("sk");
    std::vector<std::string> reads;  // key names whose secret was asked for

    KeyLookup keys() {
        KeyLookup k;
        k.list_active_keys = [this](const std::filesystem::path&, std::string_view) { return refs; };
        k.get_provider_key = [this](std::string_view, std::string_view, std::string_view name) {
            reads.emplace_back(name);
            return secret;
        };
        return k;
    }
};

std::string resolve(Lookup& l, std::string_view provider, std::string_view missing_name) {
    auto r = resolve_provider_key(l.keys(), "/data", "p1", provider, missing_name);
    return r ? "secret " + *r : json::write_compact(r.error());
}

TEST(ExternalHttpProviderKey, TheFirstActiveReferenceOfTheProviderGivesTheSecret) {
    Lookup l;
    l.refs = std::vector<ActiveKeyRef>{{"p1", "kimi", "other"}, {"p1", "claude", "first"}, {"p1", "claude", "second"}};
    EXPECT_EQ(resolve(l, "claude", "anthropic"), "secret sk");
    EXPECT_EQ(l.reads, std::vector<std::string>{"first"});
}

TEST(ExternalHttpProviderKey, EachFailingStepIsNotConfiguredWithItsOwnDetail) {
    Lookup none;
    none.refs = std::vector<ActiveKeyRef>{{"p1", "Claude", "main"}, {"p1", "claude ", "main"}};
    EXPECT_EQ(resolve(none, "claude", "anthropic"),
              R"({"kind":"not_configured","provider_id":"claude","detail":"no active key for anthropic"})");
    EXPECT_EQ(resolve(none, "kimi", "kimi"),
              R"({"kind":"not_configured","provider_id":"kimi","detail":"no active key for kimi"})");

    Lookup unlisted;
    unlisted.refs = err("identifier_empty");
    EXPECT_EQ(
        resolve(unlisted, "tavily_search", "tavily_search"),
        R"({"kind":"not_configured","provider_id":"tavily_search","detail":"list_active_keys failed: identifier_empty"})");

    Lookup unreadable;
    unreadable.refs = std::vector<ActiveKeyRef>{{"p1", "deepseek", "main"}};
    unreadable.secret = err("secret_get_failed:No matching entry found in secure storage");
    EXPECT_EQ(
        resolve(unreadable, "deepseek", "deepseek"),
        R"({"kind":"not_configured","provider_id":"deepseek","detail":"get_provider_key failed: secret_get_failed:No matching entry found in secure storage"})");
}

}  // namespace
}  // namespace ormalux::services::external_http
