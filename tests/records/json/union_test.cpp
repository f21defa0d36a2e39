/*
 * Checks tagged unions, where a std::variant is written as one JSON object and a key inside it
 * names the alternative. Reading first takes in the whole reply, then finds the tag, then reads
 * the remaining keys as the chosen record. That order explains the error rules tested here: faults
 * found before or while choosing the case carry a position, and faults inside the case carry none.
 * Writing goes the other way and puts the tag before the record's own keys.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "records/json/parse.h"
#include "records/json/record.h"

using namespace ormalux;
using namespace ormalux::json;

namespace reply {

// Errors call this record "DetectedSpan", the name passed to its description, not the C++ type
// name.
struct Span {
    std::string category;
    uint64_t start = 0, end = 0;
    float confidence = 0;
};
constexpr auto json_record(json::tag<Span>) {
    return json::record<Span>(
        "DetectedSpan", json::required("category", &Span::category), json::required<json::Usize>("start", &Span::start),
        json::required<json::Usize>("end", &Span::end), json::required("confidence", &Span::confidence));
}
struct Scrub {
    std::string request_id;
    std::vector<Span> spans;
};
constexpr auto json_record(json::tag<Scrub>) {
    return json::record<Scrub>("ScrubResponse", json::required("request_id", &Scrub::request_id),
                               json::required("spans", &Scrub::spans));
}
struct Delegate {
    std::string request_id, text;
};
constexpr auto json_record(json::tag<Delegate>) {
    return json::record<Delegate>("DelegateResponse", json::required("request_id", &Delegate::request_id),
                                  json::required("text", &Delegate::text));
}
struct Warmup {
    std::string request_id, target, status;
};
constexpr auto json_record(json::tag<Warmup>) {
    return json::record<Warmup>("WarmupResponse", json::required("request_id", &Warmup::request_id),
                                json::required("target", &Warmup::target), json::required("status", &Warmup::status));
}
// request_id may be null or missing in an object, but it still takes a place in the array form, so
// an error reply needs three elements after the tag.
struct Error {
    std::optional<std::string> request_id;
    std::string code, message;
};
constexpr auto json_record(json::tag<Error>) {
    return json::record<Error>("Error", json::optional("request_id", &Error::request_id),
                               json::required("code", &Error::code), json::required("message", &Error::message));
}
using Reply = std::variant<Scrub, Delegate, Warmup, Error>;
// Tags pair with the variant's alternatives by position, so "scrub_response" selects Scrub and
// "error" selects Error. A change to the variant's order needs the same change here.
constexpr auto json_union(json::tag<Reply>) {
    return json::internally_tagged<Reply>("SidecarResponse", "type", "scrub_response", "delegate_response",
                                          "warmup_response", "error");
}

// Written only: a case without keys and an omitted key.
struct EndTurn {};
// A record with no keys still has a meaning inside a union, because the tag alone tells which
// alternative it is.
constexpr auto json_record(json::tag<EndTurn>) { return json::record<EndTurn>("EndTurn"); }
struct Other {
    std::string reason;
};
constexpr auto json_record(json::tag<Other>) {
    return json::record<Other>("Other", json::required("reason", &Other::reason));
}
using StopReason = std::variant<EndTurn, Other>;
constexpr auto json_union(json::tag<StopReason>) {
    return json::internally_tagged<StopReason>("StopReason", "kind", "end_turn", "other");
}
// Shows two ways to write an unset optional member: tokens appears as null, while chunks leaves
// out its key because of omit_none.
struct End {
    std::string turn_id;
    StopReason stop_reason;
    std::optional<uint64_t> tokens;
    std::optional<std::string> chunks;
};
constexpr auto json_record(json::tag<End>) {
    return json::record<End>("End", json::required("turn_id", &End::turn_id),
                             json::required("stop_reason", &End::stop_reason), json::optional("tokens", &End::tokens),
                             json::optional("chunks", &End::chunks).omit_none());
}

}  // namespace reply

using namespace reply;

namespace {
// Flattens the result to one string, so the table can compare successes and failures alike.
std::string reply_error(std::string_view text) {
    auto r = from_text<Reply>(text);
    return r.ok() ? "ok" : r.error();
}
}  // namespace

TEST(JsonUnion, BufferedReaderTakesTheWholeReplyFirst) {
    // The tag stands after spans and an unknown key, so the spans cannot be typed when they are
    // first met. The first span is an object with an integer confidence, the second an array in
    // declared order, and both must give a Span.
    auto r = from_text<Reply>(R"({"spans":[{"category":"EMAIL","start":0,"end":5,"confidence":1},)"
                              R"(["NAME",6,9,0.5]],"extra":{"a":[]},"type":"scrub_response","request_id":"r1"})");
    ASSERT_TRUE(r.ok()) << r.error();
    const Scrub& s = std::get<Scrub>(*r);
    EXPECT_EQ(s.request_id, "r1");
    ASSERT_EQ(s.spans.size(), 2u);
    EXPECT_EQ(s.spans[0].end, 5u);
    EXPECT_EQ(s.spans[0].confidence, 1.0f);
    EXPECT_EQ(s.spans[1].category, "NAME");
    // In the array form the tag is the first element and the record's keys follow in order, so
    // null belongs to request_id and "E1" to code.
    auto e = from_text<Reply>(R"(["error",null,"E1","boom"])");
    ASSERT_TRUE(e.ok()) << e.error();
    EXPECT_FALSE(std::get<Error>(*e).request_id);
    EXPECT_EQ(std::get<Error>(*e).message, "boom");
    // keys of another case are skipped
    EXPECT_EQ(reply_error(R"({"type":"delegate_response","request_id":"r","text":"t","spans":5})"), "ok");
}

// Separates faults in the outer reply from faults in the record it selects, since the two groups
// differ in whether a position is appended.
TEST(JsonUnion, FailuresNamingTheCaseCarryAPositionOthersNone) {
    struct Case {
        const char* text;
        const char* want;
    };
    // A bad tag is reported at the end of the reply, not where the tag stands: in {"type":5} the
    // digit is byte 9, but the error names column 10, the closing brace. Array lengths leave out
    // the tag, so ["warmup_response","a","b"] has length 2. Repeated keys inside the case are
    // still refused, which shows that buffering does not merge them. Surplus elements report the
    // real length against the expected one.
    const Case cases[] = {
        {R"({"request_id":"r"})", "missing field `type` at line 1 column 18"},
        {"[]", "missing field `type` at line 1 column 2"},
        {R"({"type":"shutdown"})",
         "unknown variant `shutdown`, expected one of `scrub_response`, `delegate_response`, `warmup_response`, "
         "`error` at line 1 column 19"},
        {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 10"},
        {R"({"type":"error","type":"error"})", "duplicate field `type` at line 1 column 31"},
        {R"("x")", "invalid type: string \"x\", expected internally tagged enum SidecarResponse at line 1 column 3"},
        {R"({"type":"error",})", "trailing comma at line 1 column 17"},
        {R"({"type":"error","code":"c","message":"m"} x)", "trailing characters at line 1 column 43"},
        // inside the case: no position
        {R"({"type":"error","code":"c"})", "missing field `message`"},
        {R"({"type":"error","code":"c","code":"d","message":"m"})", "duplicate field `code`"},
        {R"({"type":"error","code":1,"message":"m"})", "invalid type: integer `1`, expected a string"},
        {R"(["warmup_response","a","b"])",
         "invalid length 2, expected struct variant SidecarResponse::WarmupResponse with 3 elements"},
        {R"(["delegate_response","a","b","c"])", "invalid length 3, expected 2 elements in sequence"},
        {R"(["error"])", "invalid length 0, expected struct variant SidecarResponse::Error with 3 elements"},
        {R"({"type":"scrub_response","request_id":"r","spans":[["A",1,2,0.5,9]]})",
         "invalid length 5, expected 4 elements in sequence"},
        {R"({"type":"scrub_response","request_id":"r","spans":[["A",1,2]]})",
         "invalid length 3, expected struct DetectedSpan with 4 elements"},
        {R"({"type":"scrub_response","request_id":"r","spans":[{"category":"A","start":1,"start":1,"end":2,"confidence":1}]})",
         "duplicate field `start`"},
        {R"({"type":"scrub_response","request_id":"r","spans":[["A",-1,2,0.5]]})",
         "invalid value: integer `-1`, expected usize"},
        {R"({"type":"scrub_response","request_id":"r","spans":[["A",2.5,2,0.5]]})",
         "invalid type: floating point `2.5`, expected usize"},
        {R"({"type":"scrub_response","request_id":"r","spans":[5]})",
         "invalid type: integer `5`, expected struct DetectedSpan"},
    };
    for (const Case& c : cases) EXPECT_EQ(reply_error(c.text), c.want) << c.text;
}

TEST(JsonUnion, ValueReaderFollowsTheSameRules) {
    // The same choice by tag works on a tree, where the position of the key in the source text
    // plays no part.
    auto r = from_value<Reply>(*parse(R"({"text":"t","type":"delegate_response","request_id":"r"})"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(std::get<Delegate>(*r).text, "t");
    // Without source text there is no position to add, so even a missing tag gives the bare
    // message.
    EXPECT_EQ(from_value<Reply>(*parse("{}")).error(), "missing field `type`");
}

TEST(JsonUnion, WritersPutTheTagFirst) {
    Reply w = Warmup{"r", "gliner", "ok"};
    // The tag comes first and the other keys keep their declared order. Through the value tree
    // below, "type" is sorted among them and ends up last.
    EXPECT_EQ(write_compact(w), R"({"type":"warmup_response","request_id":"r","target":"gliner","status":"ok"})");
    EXPECT_EQ(write_compact(to_value(w)),
              R"({"request_id":"r","status":"ok","target":"gliner","type":"warmup_response"})");
    // Both optional members are unset, so the output shows tokens as null and no chunks key at
    // all.
    End end{"t1", EndTurn{}, std::nullopt, std::nullopt};
    EXPECT_EQ(write_compact(end), R"({"turn_id":"t1","stop_reason":{"kind":"end_turn"},"tokens":null})");
    // Assigning another alternative changes the tag along with the keys, since the tag is derived
    // from the variant and is not stored in the records.
    end.stop_reason = Other{"x"};
    end.chunks = "c";
    EXPECT_EQ(write_compact(end),
              R"({"turn_id":"t1","stop_reason":{"kind":"other","reason":"x"},"tokens":null,"chunks":"c"})");
    // The value is wrapped in StopReason because the kind key comes from the union's description,
    // not from EndTurn.
    EXPECT_EQ(write_indented(StopReason{EndTurn{}}), "{\n  \"kind\": \"end_turn\"\n}");
    // written and read back
    for (const Reply& x : {Reply{Scrub{"r", {{"A", 1, 2, 0.25f}}}}, Reply{Error{std::nullopt, "c", "m"}}}) {
        // The confidence 0.25 is exact in binary, so no rounding can blur the comparison.
        auto back = from_text<Reply>(write_compact(x));
        ASSERT_TRUE(back.ok()) << back.error();
        // The records define no equality operator, so the test compares their written text
        // instead.
        EXPECT_EQ(write_compact(*back), write_compact(x));
    }
}
