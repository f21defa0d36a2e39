/*
 * Tests how replies from two search services are turned into one common answer record. Tavily
 * replies become results with a snippet each; Brave replies become results without text plus a
 * separate list of chunks that point back to their source by URL. The helpers build reply entries
 * in which unset members stay absent, since absent and empty are treated differently in several
 * places. Results are compared as compact JSON, which also shows which members are left out.
 */
#include <gtest/gtest.h>

#include "records/external_search.h"
#include "records/json/writer.h"

using namespace ormalux::records;
using ormalux::json::Value;
using ormalux::json::write_compact;

namespace {

TavilyResultEntry tavily(std::optional<std::string> url, std::optional<std::string> title = std::nullopt,
                         std::optional<std::string> content = std::nullopt) {
    TavilyResultEntry e;
    e.url = std::move(url);
    e.title = std::move(title);
    e.content = std::move(content);
    return e;
}

// An empty snippet list leaves the member unset, so an entry made without snippets stands for a
// reply that lacks the list altogether.
BraveGroundingEntry brave(std::optional<std::string> url, std::vector<Value> snippets = {},
                          std::optional<std::string> title = std::nullopt) {
    BraveGroundingEntry e;
    e.url = std::move(url);
    e.title = std::move(title);
    if (!snippets.empty()) e.snippets = std::move(snippets);
    return e;
}

BraveLlmContextResponse brave_reply(std::vector<BraveGroundingEntry> entries,
                                    std::map<std::string, BraveSourceMeta> sources = {}) {
    BraveLlmContextResponse r;
    r.grounding = BraveGrounding{std::move(entries)};
    // Sources stay unset when none are given, as with a reply that has no such member.
    if (!sources.empty()) r.sources = std::move(sources);
    return r;
}

}  // namespace

// Entries with a missing or empty URL are dropped, the rest keep their order. A missing title is
// replaced by the URL, but an empty title is kept. A missing body becomes an empty snippet.
TEST(ExternalSearchBuildersRecords, TavilyKeepsEntriesWithUrlInReplyOrder) {
    TavilySearchResponse reply;
    reply.results = std::vector<TavilyResultEntry>{
        tavily("https://A.example:8443/x", "First", "body"),
        tavily(std::nullopt, "no url"),
        tavily("", "empty url"),
        tavily("example.org/page"),
        tavily("https://a.example/x", ""),
    };
    // Changes the last entry, the one with the empty title, since the helper does not take these
    // members. The empty favicon must still be written, whereas the unset ones of the other
    // entries are left out.
    reply.results->back().favicon = "";
    reply.results->back().published_date = "2024-05-01";
    reply.results->back().score = 1;
    ExternalSearchResponse answer = parse_tavily_response(reply, "q", "tavily_search", 12);
    EXPECT_EQ(answer.shape, "snippets");
    EXPECT_EQ(answer.provider_id, "tavily_search");
    EXPECT_EQ(answer.query, "q");
    EXPECT_EQ(answer.latency_ms, 12u);
    EXPECT_FALSE(answer.chunks);
    EXPECT_FALSE(answer.token_budget_used);
    EXPECT_FALSE(answer.usage);
    // The host is lower case and without port, so `A.example:8443` gives `a.example`.
    // `example.org/page` has no scheme and is used whole as its own host. The score 1 is written
    // as `1.0`.
    EXPECT_EQ(
        write_compact(answer.results),
        R"([{"snippet":"body","sourceHost":"a.example","title":"First","url":"https://A.example:8443/x"},)"
        R"({"snippet":"","sourceHost":"example.org/page","title":"example.org/page","url":"example.org/page"},)"
        R"({"faviconUrl":"","providerScore":1.0,"publishedAt":"2024-05-01","snippet":"","sourceHost":"a.example","title":"","url":"https://a.example/x"}])");
}

TEST(ExternalSearchBuildersRecords, TavilyUsageOnlyWithCredits) {
    struct Case {
        std::optional<TavilyUsage> usage;
        std::optional<SearchCredits> expected;
    };
    // A usage object without credits counts the same as no usage at all. The replies here have no
    // result list either, and the results must still be an empty array.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {TavilyUsage{}, std::nullopt},
        {TavilyUsage{2}, SearchCredits{2, std::nullopt}},
    };
    for (const auto& c : cases) {
        TavilySearchResponse reply;
        reply.usage = c.usage;
        ExternalSearchResponse answer = parse_tavily_response(reply, "q", "tavily_search", 0);
        EXPECT_EQ(answer.usage, c.expected);
        EXPECT_EQ(write_compact(answer.results), "[]");
    }
}

// Covers a reply without grounding and one whose grounding holds no entries. The chunks must be
// present as an empty array, unlike in a Tavily answer, where they stay unset.
TEST(ExternalSearchBuildersRecords, BraveEmptyRepliesGiveEmptyArrays) {
    BraveLlmContextResponse none;
    BraveLlmContextResponse no_generic;
    no_generic.grounding = BraveGrounding{};
    for (const auto& reply : {none, no_generic}) {
        ExternalSearchResponse answer = brave_context_to_chunks(reply, "q", "brave_search", 3, std::nullopt);
        EXPECT_EQ(answer.shape, "chunks");
        EXPECT_EQ(write_compact(answer.results), "[]");
        ASSERT_TRUE(answer.chunks);
        EXPECT_EQ(write_compact(*answer.chunks), "[]");
        EXPECT_FALSE(answer.token_budget_used);
        EXPECT_FALSE(answer.usage);
    }
}

TEST(ExternalSearchBuildersRecords, BraveOneResultPerUrlAndChunksPerUsableSnippet) {
    Value array12 = ormalux::json::Array{Value(1), Value(2)};
    // The first two entries have no usable URL, so their snippets are lost with them. One URL
    // occurs twice: it gives a single result, built from its first entry, but chunks from both.
    // Source data is looked up by the exact URL, so the key `no-scheme/path/` with its final slash
    // does not match.
    auto reply = brave_reply(
        {
            brave(std::nullopt, {Value("lost")}),
            brave("", {Value("lost too")}),
            brave("https://Docs.Example:444/a", {Value(nullptr), Value(""), Value("A"), Value(5), array12}),
            brave("https://docs.example/b", {}, ""),
            brave("https://Docs.Example:444/a", {Value("again")}, "second title"),
            brave("no-scheme/path"),
        },
        {
            {"https://docs.example/b", BraveSourceMeta{"meta title", "", ""}},
            {"https://Docs.Example:444/a", BraveSourceMeta{"meta a", std::nullopt, "2 days ago"}},
            {"no-scheme/path/", BraveSourceMeta{"slash differs", "h", std::nullopt}},
        });
    ExternalSearchResponse answer = brave_context_to_chunks(reply, "q", "brave_search", 9, 42);
    // A title set in the entry wins even when empty, then comes the one from the source data, then
    // the URL. The source's second text replaces the host if present, even when empty. The third
    // becomes `publishedAt`, but an empty one is left out.
    EXPECT_EQ(
        write_compact(answer.results),
        R"([{"publishedAt":"2 days ago","sourceHost":"docs.example","title":"meta a","url":"https://Docs.Example:444/a"},)"
        R"({"sourceHost":"","title":"","url":"https://docs.example/b"},)"
        R"({"sourceHost":"no-scheme/path","title":"no-scheme/path","url":"no-scheme/path"}])");
    ASSERT_TRUE(answer.chunks);
    // The index is the position in the entry's own snippet list, counting skipped ones: null at 0
    // and the empty text at 1 give no chunk, so `A` has index 2. The repeated URL starts again at
    // 0. Numbers and arrays become their JSON text.
    EXPECT_EQ(write_compact(*answer.chunks),
              R"([{"chunkIndex":2,"sourceUrl":"https://Docs.Example:444/a","text":"A"},)"
              R"({"chunkIndex":3,"sourceUrl":"https://Docs.Example:444/a","text":"5"},)"
              R"({"chunkIndex":4,"sourceUrl":"https://Docs.Example:444/a","text":"[1,2]"},)"
              R"({"chunkIndex":0,"sourceUrl":"https://Docs.Example:444/a","text":"again"}])");
    // The last argument, 42, lands in the second member of the usage, while the first, which
    // Tavily credits fill, stays empty.
    EXPECT_EQ(answer.usage, (SearchCredits{std::nullopt, 42}));
}
