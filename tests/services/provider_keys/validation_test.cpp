// Key probes against a loopback fake of each provider's probe path: the
// request each provider gets, the status classification, a stall past the
// time-out, and what validation records and seals.
#include "services/provider_keys/validation.h"

#include <gtest/gtest.h>

#include "fakes/fake_server.h"
#include "services/provider_keys/key_operations.h"
#include "services/provider_keys/key_secrets.h"
#include "services/provider_keys/manifest.h"
#include "support/provider_keys.h"
#include "util/clock.h"
#include "util/hash.h"

namespace ormalux::services::provider_keys {
namespace {

using records::KeyValidationStatus;
using testing::FakeServer;
using testing::Reply;

// Points all five roots at one fake, so a request is told apart by method and path alone. Claude
// and kimi share GET /v1/models, so a route set for one answers the other too.
Endpoints all_at(const FakeServer& server) {
    Endpoints e;
    e.anthropic_root = e.deepseek_root = e.kimi_root = e.brave_root = e.tavily_root = server.url();
    return e;
}

struct ProbeRoute {
    std::string provider, method, path;
};
// One probe per provider. The order matters: RequestsCarryTheKeyAsEachProviderExpects probes in
// this order and then reads the recorded requests by index, so a new or moved row shifts those
// checks.
const ProbeRoute kRoutes[] = {
    {"claude", "GET", "/v1/models"},      {"deepseek", "GET", "/models"},
    {"kimi", "GET", "/v1/models"},        {"brave_search", "GET", "/res/v1/web/search"},
    {"tavily_search", "POST", "/search"},
};

TEST(ProviderKeyProbe, StatusesOfEveryProvider) {
    // Both 2xx answers count as reachable, 401 and 403 as a refused key, and the rest as
    // unreachable. The outcome still carries the number, so a 429 stays distinct from no answer at
    // all, which has no status.
    const std::pair<int, ProbeOutcome> statuses[] = {
        {200, {KeyValidationStatus::reachable, 200}},   {204, {KeyValidationStatus::reachable, 204}},
        {401, {KeyValidationStatus::auth_failed, 401}}, {403, {KeyValidationStatus::auth_failed, 403}},
        {402, {KeyValidationStatus::unreachable, 402}}, {404, {KeyValidationStatus::unreachable, 404}},
        {429, {KeyValidationStatus::unreachable, 429}}, {500, {KeyValidationStatus::unreachable, 500}},
        {307, {KeyValidationStatus::unreachable, 307}},
    };
    for (const auto& route : kRoutes) {
        for (const auto& [status, outcome] : statuses) {
            // A fresh fake for each pair keeps the request count below to this one probe and
            // leaves a single status on the route.
            FakeServer server;
            // The Location header matters for 307: following it would lead to port 1 instead of
            // ending with status 307. A 204 answer may not have a body, hence the empty text.
            server.route(route.method, route.path,
                         Reply::with_body(status, status == 204 ? "" : "{}", {{"Location", "http://127.0.0.1:1/"}}));
            EXPECT_EQ(probe_provider_key(all_at(server), route.provider, "sk-test"), outcome)
                << route.provider << " " << status;
            EXPECT_EQ(server.requests().size(), 1u);  // no retry, no redirect followed
        }
    }
}

TEST(ProviderKeyProbe, RequestsCarryTheKeyAsEachProviderExpects) {
    FakeServer server;
    for (const auto& route : kRoutes) server.route(route.method, route.path, Reply::with_body(200, "{}"));
    // The quote in the key tells the two encodings apart: a header carries it as it is, while a
    // JSON body has to escape it.
    for (const auto& route : kRoutes)
        ASSERT_EQ(probe_provider_key(all_at(server), route.provider, "k\"1").status, KeyValidationStatus::reachable);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 5u);
    EXPECT_EQ(reqs[0].header("x-api-key"), "k\"1");
    EXPECT_EQ(reqs[0].header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(reqs[1].header("Authorization"), "Bearer k\"1");
    EXPECT_EQ(reqs[2].header("Authorization"), "Bearer k\"1");
    EXPECT_EQ(reqs[3].target, "/res/v1/web/search?q=ping&count=1");
    EXPECT_EQ(reqs[3].header("X-Subscription-Token"), "k\"1");
    EXPECT_EQ(reqs[3].header("Accept"), "application/json");
    // The whole body is compared, so the order of its fields counts as well as the escaped quote.
    // This provider gets its key in the body, which is why no Authorization header may appear.
    EXPECT_EQ(reqs[4].body, R"({"api_key":"k\"1","max_results":1,"query":"ping"})");
    EXPECT_EQ(reqs[4].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[4].header("Authorization"), std::nullopt);
    // The key travels in a header or the body, not in the path or query.
    for (const auto& r : reqs) EXPECT_EQ(r.target.find("k\"1"), std::string::npos);
}

TEST(ProviderKeyProbe, NoRequestWithoutAnAnswerableProbe) {
    FakeServer server;
    // The catch-all route would answer a stray request with 200, so a probe sent by mistake shows
    // up as reachable as well as in the connection count.
    server.route("*", "/*", Reply::with_body(200, "{}"));
    // Provider ids are matched by exact case, so "Claude" is as unknown as the empty id. Both give
    // the default outcome: unreachable, with no status.
    EXPECT_EQ(probe_provider_key(all_at(server), "Claude", "sk"), ProbeOutcome{});
    EXPECT_EQ(probe_provider_key(all_at(server), "", "sk"), ProbeOutcome{});
    // A key that would break the header apart is never sent.
    EXPECT_EQ(probe_provider_key(all_at(server), "claude", "sk\r\nX-Evil: 1"), ProbeOutcome{});
    EXPECT_EQ(server.connections(), 0u);

    Endpoints nowhere;
    nowhere.kimi_root = "http://127.0.0.1:1";  // nothing listens there
    // A refused connection gives the same outcome as a probe that was not sent, since neither has
    // an HTTP status to report.
    EXPECT_EQ(probe_provider_key(nowhere, "kimi", "sk"), ProbeOutcome{});
}

TEST(ProviderKeyProbe, AStallPastFiveSecondsIsUnreachable) {
    FakeServer server;
    // The fake holds its answer back, so the probe's own time-out has to end the wait.
    server.route("GET", "/v1/models", Reply::raw("").stall());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(probe_provider_key(all_at(server), "claude", "sk"), ProbeOutcome{});
    auto took = std::chrono::steady_clock::now() - start;
    // The lower bound leaves 100 ms of slack under five seconds. The upper one allows for a slow
    // machine, yet a second attempt, at about ten seconds in total, would exceed it.
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    EXPECT_LT(took, std::chrono::milliseconds(8000));
}

class ProviderKeyValidateTest : public testing::ProviderKeysTest {};

TEST_F(ProviderKeyValidateTest, RecordsAndSealsTheOutcome) {
    FakeServer server;
    server.route("GET", "/v1/models", Reply::with_body(401, "{}"));
    ASSERT_TRUE(provider_key_set(data.path(), {"p1", "claude", "main", "sk-1"}).ok());
    // The clock is fixed only after the key is set, so the creation time is not the fixed value
    // and the JSON check below takes it from the result. The trailing 999 shows that milliseconds
    // are not rounded away.
    set_clock_for_tests([] { return int64_t{1700000000999}; });
    auto result = provider_key_validate(data.path(), all_at(server), {"p1", "claude", "main"});
    // Restored before the first ASSERT, which would leave the test early on failure and keep the
    // fixed clock for later tests.
    set_clock_for_tests(nullptr);
    ASSERT_TRUE(result.ok()) << result.error();
    // A key the provider refuses is still a successful validation: the call returns ok and the
    // refusal is part of the result.
    EXPECT_EQ(result->probe_status, 401);
    EXPECT_EQ(result->entry.last_validation_status, KeyValidationStatus::auth_failed);
    EXPECT_EQ(result->entry.last_validated_at_ms, 1700000000999);
    EXPECT_EQ(json::write_compact(*result),
              R"({"entry":{"profileId":"p1","providerId":"claude","keyName":"main","createdAtMs":)" +
                  std::to_string(result->entry.created_at_ms) +
                  R"(,"lastValidatedAtMs":1700000000999,"lastValidationStatus":"auth_failed"},"probeStatus":401})");
    // The manifest is loaded again to show that the returned entry was also saved.
    EXPECT_EQ(load_key_manifest(data.path())->entries.at(0), result->entry);
}

TEST_F(ProviderKeyValidateTest, ReachableSealsApprovedAndUnknownProvidersAreUnreachable) {
    FakeServer server;
    server.route("GET", "/models", Reply::with_body(200, "{}"));
    ASSERT_TRUE(provider_key_set(data.path(), {"p1", "deepseek", "main", "sk-1"}).ok());
    // Setting a key does not require a known provider, so this entry can reach validation with an
    // id that has no probe.
    ASSERT_TRUE(provider_key_set(data.path(), {"p1", "Claude", "main", "sk-1"}).ok());
    auto ok = provider_key_validate(data.path(), all_at(server), {"p1", "deepseek", "main"});
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok->probe_status, 200);
    auto odd = provider_key_validate(data.path(), all_at(server), {"p1", "Claude", "main"});
    ASSERT_TRUE(odd.ok()) << odd.error();
    EXPECT_EQ(odd->probe_status, std::nullopt);
    EXPECT_EQ(odd->entry.last_validation_status, KeyValidationStatus::unreachable);
    // The 19 characters are the length of the expected ending. A missing status is written as
    // null, not left out.
    EXPECT_EQ(json::write_compact(*odd).substr(json::write_compact(*odd).size() - 19), "\"probeStatus\":null}");

    auto lines = seals();
    ASSERT_GE(lines.size(), 2u);
    // Counted from the end, because the two validations come last and seals from earlier steps
    // would stand before them.
    const auto& reachable = lines[lines.size() - 2];
    EXPECT_EQ(reachable.event_type, "audit.provider.key_validated");
    // The sealed payload is profile, provider, key name and status joined by colons, then hashed.
    // Identifiers with a colon are refused, which keeps the joined fields unambiguous.
    EXPECT_EQ(reachable.payload_hash, sha256_hex("p1:deepseek:main:reachable"));
    EXPECT_EQ(reachable.route_model_hash, sha256_hex("deepseek"));
    EXPECT_EQ(reachable.risk_tier, "low");
    EXPECT_TRUE(reachable.approved);
    EXPECT_EQ(lines.back().payload_hash, sha256_hex("p1:Claude:main:unreachable"));
    EXPECT_FALSE(lines.back().approved);
}

TEST_F(ProviderKeyValidateTest, FailuresBeforeAndAfterTheProbe) {
    FakeServer server;
    server.route("GET", "/v1/models", Reply::with_body(200, "{}"));
    // No secret: nothing is sent, recorded or sealed.
    EXPECT_EQ(provider_key_validate(data.path(), all_at(server), {"p1", "kimi", "main"}).error(),
              "secret_get_failed:No matching entry found in secure storage");
    // This name has no stored secret either, yet the colon is reported, so identifiers are checked
    // before the secret is looked up.
    EXPECT_EQ(provider_key_validate(data.path(), all_at(server), {"p1", "kimi", "a:b"}).error(),
              "identifier_contains_colon");
    EXPECT_EQ(server.connections(), 0u);
    // A secret without a manifest entry: probed, then refused unsealed.
    ASSERT_TRUE(store.write(credential_target_name("p1", "kimi", "main"), "x", "sk").ok());
    // The manifest is consulted for the entry only after the probe, so this failure still costs
    // one request, as the next check shows.
    EXPECT_EQ(provider_key_validate(data.path(), all_at(server), {"p1", "kimi", "main"}).error(), "entry_not_found");
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(seals().empty());
}

}  // namespace
}  // namespace ormalux::services::provider_keys
