/*
 * Pins the JSON contract of external web searches: how a request is read, how the Tavily and Brave
 * reply bodies are read, and how the answer built from them is written. Request cases go through
 * the value reader, whose errors carry no position, while reply cases are read from text and their
 * errors end in a line and column. The last test joins the steps: text_read fills a reply record,
 * parse_tavily_response or brave_context_to_chunks turns it into an answer, and write_compact must
 * give the exact text, member order included.
 */
#include <gtest/gtest.h>

#include "record_cases.h"
#include "records/external_search.h"

using namespace ormalux::records;
using namespace ormalux::records::testing;
using ormalux::json::Value;
using ormalux::json::write_compact;

TEST(ExternalSearchRecords, RequestEdgeCases) {
    // An object may leave out the optional options member, but the array form is positional and
    // needs all four elements. Three elements are refused with their count, while a null in the
    // fourth place is accepted.
    expect_value_reads<ExternalSearchRequest>({
        {R"({"profileId":"p","providerId":"brave_search","query":"q"})", ""},
        {R"(["p","brave_search","q"])", "invalid length 3, expected struct ExternalSearchRequest with 4 elements"},
        {R"(["p","brave_search","q",null])", ""},
        {R"({"providerId":"b","query":"q"})", "missing field `profileId`"},
        {R"({"profileId":"p","query":"q"})", "missing field `providerId`"},
        {R"({"profileId":"p","providerId":"b"})", "missing field `query`"},
        {"[]", "invalid length 0, expected struct ExternalSearchRequest with 4 elements"},
        {"null", "invalid type: null, expected struct ExternalSearchRequest"},
    });
    // An explicit null reads the same as an absent member, so code that uses options has one empty
    // state to test for.
    EXPECT_FALSE(
        value_read<ExternalSearchRequest>(R"({"profileId":"p","providerId":"b","query":"q","options":null})").options);
    // The options object has no fixed fields: it is kept as a JSON value and must write back
    // unchanged.
    auto with =
        value_read<ExternalSearchRequest>(R"({"profileId":"p","providerId":"b","query":"q","options":{"n":5}})");
    ASSERT_TRUE(with.options);
    EXPECT_EQ(write_compact(*with.options), R"({"n":5})");
}

// Empty optionals are not all written alike: chunks and tokenBudgetUsed vanish from the text,
// while usage stays as an explicit null. A reader of the answer may therefore rely on the usage
// key being there, but not on the other two.
TEST(ExternalSearchRecords, ResponseLeavesOutChunksAndBudgetWithoutValue) {
    ExternalSearchResponse snippets;
    snippets.shape = "snippets";
    snippets.provider_id = "tavily_search";
    snippets.query = "q";
    snippets.results = ormalux::json::Array{};
    snippets.latency_ms = 7;
    EXPECT_EQ(
        write_compact(snippets),
        R"({"shape":"snippets","providerId":"tavily_search","query":"q","results":[],"latencyMs":7,"usage":null})");

    ExternalSearchResponse chunks = snippets;
    chunks.shape = "chunks";
    chunks.chunks = Value(ormalux::json::Array{});
    // Inside usage an empty count is written as null, so creditsConsumed stays visible although
    // only rateLimitRemaining is known.
    chunks.usage = SearchCredits{std::nullopt, 42};
    EXPECT_EQ(write_compact(chunks),
              R"({"shape":"chunks","providerId":"tavily_search","query":"q","results":[],"chunks":[],"latencyMs":7,)"
              R"("usage":{"creditsConsumed":null,"rateLimitRemaining":42}})");

    // Zero is a value, not an absence: the member must now appear, in its fixed place between
    // chunks and latencyMs. A writer that tested the number instead of the optional would drop it.
    chunks.token_budget_used = 0;
    chunks.usage = SearchCredits{3, 4};
    EXPECT_EQ(write_compact(chunks),
              R"({"shape":"chunks","providerId":"tavily_search","query":"q","results":[],"chunks":[],)"
              R"("tokenBudgetUsed":0,"latencyMs":7,"usage":{"creditsConsumed":3,"rateLimitRemaining":4}})");
}

TEST(ExternalSearchRecords, TavilyReplyReading) {
    // Columns count from 1 and point at the last byte consumed when the error is found. In the
    // "0.9" case the string fills columns 22 to 26, so the error says 26; a repeated field is
    // reported at the closing quote of its second key, before its value is read. Arrays may be
    // shorter than the record here, but not longer: an entry takes six elements, so the seventh is
    // refused where it starts, at column 36.
    expect_text_reads<TavilySearchResponse>({
        {"{}", ""},
        {R"({"results":null,"usage":null,"answer":"skipped","images":[]})", ""},
        {"[]", ""},
        {R"({"results":[{"score":1}]})", ""},
        {R"({"results":[{"score":"0.9"}]})", "invalid type: string \"0.9\", expected f64 at line 1 column 26"},
        {R"({"usage":{"api_credits":1.5}})", "invalid type: floating point `1.5`, expected u64 at line 1 column 27"},
        {R"({"usage":{"api_credits":-1}})", "invalid value: integer `-1`, expected u64 at line 1 column 26"},
        {R"({"results":[],"results":[]})", "duplicate field `results` at line 1 column 23"},
        {R"({"results":[null]})", "invalid type: null, expected struct TavilyResultEntry at line 1 column 16"},
        {R"({"results":[["t","u","c",1,"f","d","surplus"]]})", "trailing characters at line 1 column 36"},
        {R"({"results":[{"url":"u"}],})", "trailing comma at line 1 column 26"},
        {R"([null,null,null])", "trailing characters at line 1 column 12"},
    });
    // Three shapes of entry in one list: a short array that fills title and url by position, an
    // empty array that leaves the whole entry unset, and an object whose unknown member x is
    // skipped along with its nested content. The usage record is given as an array too.
    auto reply = text_read<TavilySearchResponse>(
        R"({"results":[["Title","https://x/"],[],{"score":1,"x":{"y":[]}}],"usage":[2]})");
    ASSERT_TRUE(reply.results);
    ASSERT_EQ(reply.results->size(), 3u);
    EXPECT_EQ((*reply.results)[0].title, "Title");
    EXPECT_EQ((*reply.results)[0].url, "https://x/");
    EXPECT_FALSE((*reply.results)[0].content);
    EXPECT_EQ((*reply.results)[1], TavilyResultEntry{});
    // The integer literal 1 is accepted for a floating point field.
    EXPECT_EQ((*reply.results)[2].score, 1.0);
    EXPECT_EQ(reply.usage, TavilyUsage{2});
}

TEST(ExternalSearchRecords, BraveReplyReading) {
    // Null is fine for grounding, generic and sources themselves, but not for an element of the
    // list or a value of the map, which must be records. For a wrong type of age the column is
    // that of the value's first byte, 24, whether it is a list, a number or a map. Grounding has a
    // single field, so the second element of its array form is surplus.
    expect_text_reads<BraveLlmContextResponse>({
        {"{}", ""},
        {R"({"grounding":null,"sources":null})", ""},
        {R"({"grounding":{"generic":null}})", ""},
        {R"({"sources":{"https://a/":null}})",
         "invalid type: null, expected struct BraveSourceMeta at line 1 column 29"},
        {R"({"grounding":{"generic":[null]}})",
         "invalid type: null, expected struct BraveGroundingEntry at line 1 column 29"},
        // "age" is one text: a list of texts, like any other type, fails the reply.
        {R"({"sources":{"u":{"age":["Jan 1"]}}})", "invalid type: sequence, expected a string at line 1 column 24"},
        {R"({"sources":{"u":{"age":5}}})", "invalid type: integer `5`, expected a string at line 1 column 24"},
        {R"({"sources":{"u":{"age":{}}}})", "invalid type: map, expected a string at line 1 column 24"},
        {R"({"grounding":{"generic":[{"url":5}]}})",
         "invalid type: integer `5`, expected a string at line 1 column 33"},
        {R"({"grounding":{"generic":[],"generic":[]}})", "duplicate field `generic` at line 1 column 36"},
        {R"({"grounding":[[],1]})", "trailing characters at line 1 column 18"},
    });
    // The key "u" comes twice on purpose. Sources is a map, not a record, so a repeated key is no
    // error and the later value replaces the earlier one as a whole, whereas a repeated record
    // field such as generic fails the reply.
    auto reply = text_read<BraveLlmContextResponse>(
        R"({"type":"llm_context","grounding":{"generic":[{"url":"u","title":"T","snippets":[1,{"b":true,"a":null},"s",null],"extra":1}],"poi":{}},)"
        R"("sources":{"u":{"title":"old","age":""},"u":{"title":"new","hostname":"h","age":"Jan 1","favicon":"f"}}})");
    ASSERT_TRUE(reply.grounding && reply.grounding->generic);
    const auto& entry = reply.grounding->generic->front();
    EXPECT_EQ(entry.url, "u");
    ASSERT_TRUE(entry.snippets);
    // Snippets are held as raw JSON values of mixed types, nulls included. Their order is kept,
    // but the keys of an object inside come out sorted, so "a" is written before "b".
    EXPECT_EQ(write_compact(Value(*entry.snippets)), R"([1,{"a":null,"b":true},"s",null])");
    ASSERT_TRUE(reply.sources);
    ASSERT_EQ(reply.sources->size(), 1u);
    // The fields are title, hostname and age, all from the second "u"; favicon is not read.
    EXPECT_EQ(reply.sources->at("u"), (BraveSourceMeta{"new", "h", "Jan 1"}));

    // "age" as the service sends it: one text, kept as it comes.
    auto text_age = text_read<BraveLlmContextResponse>(
        R"({"grounding":{"generic":[{"url":"https://b.example/x","snippets":["one"]}]},)"
        R"("sources":{"https://b.example/x":{"hostname":"b.example","age":"2 days ago"},"v":{"age":null}}})");
    EXPECT_EQ(text_age.sources->at("https://b.example/x").age, "2 days ago");
    EXPECT_EQ(text_age.sources->at("v").age, std::nullopt);
    // The age text reaches the answer as publishedAt unparsed, so a relative text such as "2 days
    // ago" must survive and no date format may be assumed.
    EXPECT_NE(write_compact(brave_context_to_chunks(text_age, "q", "brave_search", 1, std::nullopt))
                  .find(R"("publishedAt":"2 days ago")"),
              std::string::npos);
}

// A reply body as the service sends it, through reading and building, to the
// answer text the page receives.
TEST(ExternalSearchRecords, RepliesToAnswerText) {
    // The second and third results probe the fallbacks: one has an empty url, the other a url
    // without a host part.
    auto tavily = text_read<TavilySearchResponse>(
        R"({"query":"q","results":[{"title":"A","url":"https://WWW.A.example:8080/p","content":"text","score":0.75,"favicon":"https://a/f.ico","raw_content":null},)"
        R"({"url":""},{"url":"mailto:x@y.z"}],"usage":{"api_credits":1},"response_time":1.2})");
    // The host is lowercased and loses its port, while url keeps its spelling. The result with an
    // empty url is dropped, so two of three remain. For the mailto entry the whole url stands in
    // for both host and title, the snippet becomes an empty text, and the score and favicon keys
    // are left out. Keys within a result are in byte order, those of the answer in the record's
    // own order.
    EXPECT_EQ(
        write_compact(parse_tavily_response(tavily, "q", "tavily_search", 250)),
        R"({"shape":"snippets","providerId":"tavily_search","query":"q","results":[)"
        R"({"faviconUrl":"https://a/f.ico","providerScore":0.75,"snippet":"text","sourceHost":"www.a.example","title":"A","url":"https://WWW.A.example:8080/p"},)"
        R"({"snippet":"","sourceHost":"mailto:x@y.z","title":"mailto:x@y.z","url":"mailto:x@y.z"}],)"
        R"("latencyMs":250,"usage":{"creditsConsumed":1,"rateLimitRemaining":null}})");

    // The source entry is matched to the result by its url. Both carry a title, which shows which
    // one wins.
    auto brave = text_read<BraveLlmContextResponse>(
        R"({"grounding":{"generic":[{"url":"https://b.example/x","title":"B","snippets":["one","two"]}]},)"
        R"("sources":{"https://b.example/x":{"title":"meta","hostname":"b.example","age":"May 2, 2024"}}})");
    // The result's own title "B" is used, not "meta", while host and date come from the source
    // entry. Two snippets give two chunks, numbered from 0, that point back to the result through
    // sourceUrl.
    EXPECT_EQ(write_compact(brave_context_to_chunks(brave, "q", "brave_search", 31, std::nullopt)),
              R"({"shape":"chunks","providerId":"brave_search","query":"q","results":[)"
              R"({"publishedAt":"May 2, 2024","sourceHost":"b.example","title":"B","url":"https://b.example/x"}],)"
              R"("chunks":[{"chunkIndex":0,"sourceUrl":"https://b.example/x","text":"one"},)"
              R"({"chunkIndex":1,"sourceUrl":"https://b.example/x","text":"two"}],"latencyMs":31,"usage":null})");
}
