// external_search against the fake Brave and Tavily services: golden answers,
// the request each service gets, and the errors of every step.
#include "services/external_search/search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_providers.h"
#include "records/json/parse.h"
#include "records/json/record.h"
#include "support/key_lookup.h"

namespace ormalux::services::external_search {
namespace {

using testing::FakeBrave;
using testing::FakeProvider;
using testing::FakeTavily;
using testing::Reply;
using namespace std::chrono_literals;

// Both fake services belong to the fixture, so each test starts with fresh request lists,
// connection counts and replies. A test changes settings or replaces a reply before it calls run.
class Search : public ::testing::Test {
protected:
    Search() {
        settings.endpoints = brave.endpoints();
        // This must follow the line above, which assigns the whole endpoints struct and would
        // overwrite the Tavily root.
        settings.endpoints.tavily_root = tavily.root();
        settings.keys = testing::fixed_key_lookup("key-1");
    }

    // The answer with its latency set to 0, or the error, as JSON text.
    std::string run(const std::string& provider, const std::string& query = "q") {
        // The last field stays unset; the Tavily request then carries max_results 5.
        records::ExternalSearchRequest r{"p1", provider, query, std::nullopt};
        auto found = external_search("/nowhere", settings, r, calls);
        // Errors pass through to_value first, which gives their keys in alphabetical order:
        // detail, kind, provider_id. The expected error strings in this file rely on that order.
        if (!found) return "error " + json::write_compact(json::to_value(found.error()));
        found->latency_ms = 0;
        return json::write_compact(*found);
    }

    FakeBrave brave;
    FakeTavily tavily;
    SearchSettings settings;
    RunningCalls calls;
};

TEST_F(Search, BraveContextBecomesResultsAndChunks) {
    EXPECT_EQ(
        run("brave_search", "rust async"),
        R"({"shape":"chunks","providerId":"brave_search","query":"rust async",)"
        R"("results":[{"publishedAt":"2 days ago","sourceHost":"example.com","title":"T","url":"https://Example.COM:8443/a"},)"
        R"({"sourceHost":"b.example","title":"https://b.example/x","url":"https://b.example/x"}],)"
        R"("chunks":[{"chunkIndex":2,"sourceUrl":"https://Example.COM:8443/a","text":"A"},)"
        R"({"chunkIndex":3,"sourceUrl":"https://Example.COM:8443/a","text":"5"},)"
        R"({"chunkIndex":4,"sourceUrl":"https://Example.COM:8443/a","text":"[1,2]"},)"
        R"({"chunkIndex":0,"sourceUrl":"https://b.example/x","text":"B"}],)"
        R"("latencyMs":0,"usage":{"creditsConsumed":null,"rateLimitRemaining":42}})");
    auto reqs = brave.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/res/v1/llm/context");
    EXPECT_EQ(reqs[0].body, R"({"maximum_number_of_tokens":8192,"q":"rust async"})");
    EXPECT_EQ(reqs[0].header("x-subscription-token"), "key-1");
    EXPECT_EQ(reqs[0].header("accept"), "application/json");
    EXPECT_EQ(reqs[0].header("content-type"), "application/json");
    // Brave takes the key in x-subscription-token alone; it must not also go out as a bearer
    // token.
    EXPECT_FALSE(reqs[0].header("authorization"));
}

TEST_F(Search, TavilyResultsBecomeSnippets) {
    EXPECT_EQ(
        run("tavily_search", ""),
        R"({"shape":"snippets","providerId":"tavily_search","query":"",)"
        R"("results":[{"faviconUrl":"https://h/favicon.ico","providerScore":0.87,"publishedAt":"2024-01-02",)"
        R"("snippet":"C","sourceHost":"host.example","title":"T","url":"https://Host.Example:8443/p"},)"
        R"({"providerScore":1.0,"snippet":"","sourceHost":"mailto:a@b.c","title":"mailto:a@b.c","url":"mailto:a@b.c"}],)"
        R"("latencyMs":0,"usage":{"creditsConsumed":2,"rateLimitRemaining":null}})");
    auto reqs = tavily.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/search");
    EXPECT_EQ(reqs[0].body, R"({"include_favicon":true,"include_usage":true,"max_results":5,"query":""})");
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer key-1");
}

// The value must be one unsigned 64-bit number, with a leading plus allowed: "+7" gives 7.
// 18446744073709551616 is 2^64, one past the largest such number, so it counts as no value.
// Without a value the whole usage is null, not an object holding two nulls.
TEST_F(Search, TheRateLimitHeaderCountsOnlyAsOnePlainNumber) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"42", R"({"creditsConsumed":null,"rateLimitRemaining":42})"},
        {"+7", R"({"creditsConsumed":null,"rateLimitRemaining":7})"},
        {"-1", "null"},
        {"4 2", "null"},
        {"1, 2", "null"},
        {"", "null"},
        {"18446744073709551616", "null"},
        {std::nullopt, "null"},
    };
    for (const auto& [header, usage] : cases) {
        testing::HeaderList h;
        // An absent header and an empty one are separate cases, so nullopt adds no header at all.
        if (header) h.emplace_back("x-ratelimit-remaining", *header);
        // The body "{}" is a valid record without results, so only the usage differs between the
        // cases.
        brave.on("POST", FakeBrave::kPath, FakeProvider::json_reply(200, "{}", h));
        EXPECT_EQ(
            run("brave_search"),
            R"({"shape":"chunks","providerId":"brave_search","query":"q","results":[],"chunks":[],"latencyMs":0,"usage":)" +
                usage + "}")
            << header.value_or("(none)");
    }
}

TEST_F(Search, RepliesThatAreNotTheRecordAreWireFormatErrors) {
    // The columns count from 1 and point at the byte that failed. In "not json" the n could still
    // begin null, so the o in column 2 is the fault. In the last body the digit 5 is byte 33, and
    // it parses as JSON but has the wrong type for a url.
    const std::vector<std::pair<std::string, std::string>> brave_cases = {
        {"", R"(response JSON parse failure: EOF while parsing a value at line 1 column 0)"},
        {"not json", R"(response JSON parse failure: expected ident at line 1 column 2)"},
        {R"({"grounding":{"generic":[{"url":5}]}})",
         "response JSON parse failure: invalid type: integer `5`, expected a string at line 1 column 33"},
    };
    for (const auto& [body, detail] : brave_cases) {
        brave.on("POST", FakeBrave::kPath, FakeProvider::json_reply(200, body));
        EXPECT_EQ(run("brave_search"),
                  R"(error {"detail":")" + detail + R"(","kind":"wire_format","provider_id":"brave_search"})")
            << body;
    }
    tavily.on("POST", FakeTavily::kPath, FakeProvider::json_reply(200, R"({"usage":{"api_credits":1.5}})"));
    std::string r = run("tavily_search");
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // line and column open.
    EXPECT_EQ(
        r.rfind(R"(error {"detail":"response JSON parse failure: invalid type: floating point `1.5`, expected u64)", 0),
        0u)
        << r;
}

// Each reply is given to both services, because the same status can mean different things. 413 is
// an invalid query for Brave but transient for Tavily, and 422 is the reverse.
TEST_F(Search, RefusedSearchesMapByEachServicesTable) {
    struct Case {
        int status;
        testing::HeaderList headers;
        std::string body;
        std::string brave, tavily;
    };
    // For a Tavily 422 the body becomes the detail, cut to 500 characters (2000 z give 500), and
    // an empty body gets a fixed text. The Brave errors never carry the body. Retry-After counts
    // seconds and is reported in milliseconds: 30 gives 30000. The 301 is reported under its own
    // status, so the redirect to its Location is not followed.
    const std::vector<Case> cases = {
        {400,
         {},
         "bad",
         R"({"http_status":400,"kind":"transient","provider_id":"brave_search"})",
         R"({"http_status":400,"kind":"transient","provider_id":"tavily_search"})"},
        {401,
         {},
         "",
         R"({"kind":"key_invalid","provider_id":"brave_search"})",
         R"({"kind":"key_invalid","provider_id":"tavily_search"})"},
        {402,
         {},
         "",
         R"({"kind":"quota_exhausted","provider_id":"brave_search"})",
         R"({"kind":"quota_exhausted","provider_id":"tavily_search"})"},
        {413,
         {},
         "",
         R"({"detail":"query exceeds /llm/context limits","kind":"query_invalid","provider_id":"brave_search"})",
         R"({"http_status":413,"kind":"transient","provider_id":"tavily_search"})"},
        {422,
         {},
         "",
         R"({"http_status":422,"kind":"transient","provider_id":"brave_search"})",
         R"({"detail":"invalid query parameters","kind":"query_invalid","provider_id":"tavily_search"})"},
        {422,
         {},
         std::string(2000, 'z'),
         R"({"http_status":422,"kind":"transient","provider_id":"brave_search"})",
         R"({"detail":")" + std::string(500, 'z') + R"(","kind":"query_invalid","provider_id":"tavily_search"})"},
        {429,
         {{"retry-after", "30"}},
         "",
         R"({"kind":"rate_limited","provider_id":"brave_search","retry_after_ms":30000})",
         R"({"kind":"rate_limited","provider_id":"tavily_search","retry_after_ms":30000})"},
        {503,
         {},
         "",
         R"({"http_status":503,"kind":"transient","provider_id":"brave_search"})",
         R"({"http_status":503,"kind":"transient","provider_id":"tavily_search"})"},
        {529,
         {},
         "",
         R"({"http_status":529,"kind":"transient","provider_id":"brave_search"})",
         R"({"http_status":529,"kind":"transient","provider_id":"tavily_search"})"},
        {301,
         {{"Location", "http://127.0.0.1:1/"}},
         "",
         R"({"http_status":301,"kind":"transient","provider_id":"brave_search"})",
         R"({"http_status":301,"kind":"transient","provider_id":"tavily_search"})"},
    };
    for (const auto& c : cases) {
        brave.on("POST", FakeBrave::kPath, FakeProvider::json_reply(c.status, c.body, c.headers));
        tavily.on("POST", FakeTavily::kPath, FakeProvider::json_reply(c.status, c.body, c.headers));
        EXPECT_EQ(run("brave_search"), "error " + c.brave) << c.status;
        EXPECT_EQ(run("tavily_search"), "error " + c.tavily) << c.status;
    }
}

// Provider ids are matched exactly: the short "tavily" and an id with a leading blank are both
// refused, and the error repeats the id as it was given.
TEST_F(Search, RoutingAndKeyFailuresSendNothing) {
    EXPECT_EQ(
        run("tavily"),
        R"(error {"detail":"external_search: provider 'tavily' not wired","kind":"not_configured","provider_id":"tavily"})");
    EXPECT_EQ(
        run(" brave_search"),
        R"(error {"detail":"external_search: provider ' brave_search' not wired","kind":"not_configured","provider_id":" brave_search"})");
    // The listing now holds a Brave reference only, so Tavily is a known provider without a key.
    // The detail therefore differs from the "not wired" one above.
    settings.keys.list_active_keys = [](const std::filesystem::path&,
                                        std::string_view) -> Result<std::vector<records::ActiveKeyRef>> {
        return std::vector<records::ActiveKeyRef>{{"p1", "brave_search", "main"}};
    };
    EXPECT_EQ(
        run("tavily_search"),
        R"(error {"detail":"no active key for tavily_search","kind":"not_configured","provider_id":"tavily_search"})");
    // A line break inside the key would end the header early, so the request is refused before it
    // is sent. The error names the header and not the key.
    settings.keys = testing::fixed_key_lookup("line\nbreak");
    std::string r = run("brave_search");
    EXPECT_EQ(
        r,
        R"(error {"detail":"header x-subscription-token holds a control byte","kind":"network","provider_id":"brave_search"})");
    // These counts cover all the refusals above, so a check moved to after the connect would fail
    // here even if its error text stayed the same.
    EXPECT_EQ(brave.server().connections(), 0u);
    EXPECT_EQ(tavily.server().connections(), 0u);
}

TEST_F(Search, ASlowOrOversizedReplyFailsAsANetworkError) {
    // The limit stays in force for all three cases below. The first stalls before the status line
    // and the second in the middle of the body; only the second detail carries the "response body
    // read failed" prefix.
    settings.total_timeout = 300ms;
    brave.on("POST", FakeBrave::kPath, Reply().stall());
    EXPECT_EQ(run("brave_search"),
              R"(error {"detail":"no complete answer within 300 ms","kind":"network","provider_id":"brave_search"})");
    brave.on("POST", FakeBrave::kPath,
             Reply::head(200, {{"Content-Type", "application/json"}}).send("{\"grounding\":").stall());
    EXPECT_EQ(
        run("brave_search"),
        R"(error {"detail":"response body read failed: no complete answer within 300 ms","kind":"network","provider_id":"brave_search"})");
    settings.max_body_bytes = 1000;
    // The body is 5002 bytes of valid JSON, blanks and then "{}", so only the 1000-byte cap can
    // make it fail.
    tavily.on("POST", FakeTavily::kPath, FakeProvider::json_reply(200, std::string(5000, ' ') + "{}"));
    EXPECT_EQ(
        run("tavily_search"),
        R"(error {"detail":"response body read failed: body larger than 1000 bytes","kind":"network","provider_id":"tavily_search"})");
}

TEST_F(Search, AShutdownCancelsARunningSearch) {
    brave.on("POST", FakeBrave::kPath, Reply().stall());
    // run blocks this thread until the search ends, so the shutdown has to come from another one.
    // It waits until the call is counted as running; closing earlier would not test the cancelling
    // of a search already under way.
    std::thread closer([&] {
        while (calls.running() == 0) std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(calls.close_and_join(5s));
    });
    EXPECT_EQ(run("brave_search"),
              R"(error {"detail":"request cancelled","kind":"network","provider_id":"brave_search"})");
    // The thread uses calls by reference, so it must end before the fixture is destroyed.
    closer.join();
    EXPECT_EQ(calls.running(), 0u);
}

TEST_F(Search, LatencyCoversTheWholeExchange) {
    // The head arrives at once and the two body bytes 120 ms later, so a clock stopped at the head
    // would read less than 120. external_search is called directly because run sets the latency to
    // 0.
    brave.on("POST", FakeBrave::kPath, Reply::head(200, {{"Content-Length", "2"}}).pause(120ms).send("{}"));
    records::ExternalSearchRequest r{"p1", "brave_search", "q", std::nullopt};
    auto found = external_search("/nowhere", settings, r, calls);
    ASSERT_TRUE(found);
    EXPECT_GE(found->latency_ms, 120u);
    EXPECT_LT(found->latency_ms, 5000u);
}

}  // namespace
}  // namespace ormalux::services::external_search
