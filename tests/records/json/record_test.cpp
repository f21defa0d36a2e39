/*
 * Checks how plain structs are read from and written to JSON through constexpr descriptions
 * declared beside them and picked by a tag argument. Input takes one of two routes: straight from
 * text with from_text, or through parse into a value tree and then from_value. Both routes fill
 * the same structs but fail differently, because the text route works in text order and knows
 * positions, while the tree holds sorted keys without positions. Two helpers flatten a result to a
 * string, so tables of input and expected message can be compared. Writers are held to exact
 * strings, then to both readers with random records.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "records/json/parse.h"
#include "records/json/record.h"

using namespace ormalux;
using namespace ormalux::json;

namespace demo {

enum class Protocol { chat, generate };
// Words pair with enumerators by position, so "chat" stands for value 0 and "generate" for value
// 1. Reordering either side alone would silently change the meaning of stored text.
constexpr auto json_enum(json::tag<Protocol>) { return json::words("chat", "generate"); }
enum class Role { system, user, assistant };
constexpr auto json_enum(json::tag<Role>) { return json::words("system", "user", "assistant"); }

struct Message {
    Role role{};
    std::string content;
    bool operator==(const Message&) const = default;
};
constexpr auto json_record(json::tag<Message>) {
    // The order of the entries is the order in which keys are written and in which the array form
    // is read. Moving an entry therefore changes both formats, even though reading an object by
    // key name is unaffected.
    return json::record<Message>("Message", json::required("role", &Message::role),
                                 json::required("content", &Message::content));
}

// An unset member and a missing or null key mean the same here. The defaulted comparison lets the
// round-trip test compare whole records, nested ones included.
struct Options {
    std::optional<float> temperature;
    std::optional<uint32_t> num_predict;
    std::optional<float> top_p;
    std::optional<std::vector<std::string>> stop;
    bool operator==(const Options&) const = default;
};
constexpr auto json_record(json::tag<Options>) {
    return json::record<Options>("Options", json::optional("temperature", &Options::temperature),
                                 json::optional("numPredict", &Options::num_predict),
                                 json::optional("topP", &Options::top_p), json::optional("stop", &Options::stop));
}

// Combines the three kinds of key. A required key must be present, an optional one may be missing
// or null, and a defaulted one may be missing but rejects null unless its member is itself a
// std::optional, as session is.
struct Request {
    std::string model;
    std::optional<std::string> base_url;
    std::optional<Protocol> protocol;
    std::vector<Message> messages;
    std::optional<Options> options;
    std::vector<std::string> layers;
    bool stream = false;
    std::optional<std::string> session;
    bool operator==(const Request&) const = default;
};
// The default of layers comes from a function that runs when the key is missing on reading. A
// Request built in C++ starts with empty layers instead, so the two starting states differ.
constexpr auto json_record(json::tag<Request>) {
    return json::record<Request>(
        "Request", json::required("model", &Request::model), json::optional("baseUrl", &Request::base_url),
        json::optional("protocol", &Request::protocol), json::required("messages", &Request::messages),
        json::optional("options", &Request::options),
        json::defaulted("layers", &Request::layers, [] { return std::vector<std::string>{"global"}; }),
        json::defaulted("stream", &Request::stream), json::defaulted("session", &Request::session));
}

// One member for each number type under test. size has the same C++ type as a64 but is described
// with json::Usize, which makes its errors say "usize" rather than "u64".
struct Widths {
    uint8_t a8 = 0;
    uint16_t a16 = 0;
    uint32_t a32 = 0;
    uint64_t a64 = 0;
    uint64_t size = 0;
    int32_t b32 = 0;
    int64_t b64 = 0;
    float f = 0;
    double d = 0;
    bool operator==(const Widths&) const = default;
};
constexpr auto json_record(json::tag<Widths>) {
    return json::record<Widths>("Widths", json::defaulted("a8", &Widths::a8), json::defaulted("a16", &Widths::a16),
                                json::defaulted("a32", &Widths::a32), json::defaulted("a64", &Widths::a64),
                                json::defaulted<json::Usize>("size", &Widths::size),
                                json::defaulted("b32", &Widths::b32), json::defaulted("b64", &Widths::b64),
                                json::defaulted("f", &Widths::f), json::defaulted("d", &Widths::d));
}

// With four optional keys an empty object would be complete, yet the array form still needs four
// elements. That contrast is what the positional tests rely on.
struct Four {
    std::optional<std::string> a, b, c, d;
};
constexpr auto json_record(json::tag<Four>) {
    return json::record<Four>("Four", json::optional("a", &Four::a), json::optional("b", &Four::b),
                              json::optional("c", &Four::c), json::optional("d", &Four::d));
}

// A single key is enough to reach the singular wording "1 element" in the length error.
struct One {
    std::string password;
};
constexpr auto json_record(json::tag<One>) {
    return json::record<One>("One", json::required("password", &One::password));
}

// Keys 5 and 6 defaulted, key 7 required.
struct Persona {
    // The defaulted keys sit between required ones, so a short array can run past them and still
    // fail at prompts. The reported length then counts the filled-in defaults too.
    std::string id, name, icon, color, description, descriptor, prompts;
};
constexpr auto json_record(json::tag<Persona>) {
    return json::record<Persona>("Persona", json::required("id", &Persona::id), json::required("name", &Persona::name),
                                 json::required("icon", &Persona::icon), json::required("color", &Persona::color),
                                 json::defaulted("description", &Persona::description),
                                 json::defaulted("descriptor", &Persona::descriptor),
                                 json::required("prompts", &Persona::prompts));
}

struct Pair {
    std::string a, b;
};
constexpr auto json_record(json::tag<Pair>) {
    return json::record<Pair>("Pair", json::required("a", &Pair::a), json::required("b", &Pair::b));
}

struct Line {
    uint8_t schema_version = 0;
    // Milliseconds are held in 128 bits, wider than any ordinary JSON integer path, so the text
    // reader takes the digits directly instead of going through a 64-bit number or a double.
    unsigned __int128 timestampMs = 0;
    bool approved = false;
};
constexpr auto json_record(json::tag<Line>) {
    return json::record<Line>("Line", json::required("schemaVersion", &Line::schema_version),
                              json::required("timestampMs", &Line::timestampMs),
                              json::required("approved", &Line::approved));
}

}  // namespace demo

using namespace demo;

namespace {

// Runs the two-step route and reports its outcome as text. The "parse: " prefix keeps a syntax
// failure from being mistaken for a record error, and the tree is dereferenced after the check
// that it exists.
template <class T>
std::string value_error(std::string_view text) {
    auto v = parse(text);
    if (!v.ok()) return "parse: " + v.error();
    auto r = from_value<T>(*v);
    return r.ok() ? "ok" : r.error();
}

// Runs the one-step route. Syntax and record errors come out of the same call, so no prefix tells
// them apart, and a failure message ends with its line and column.
template <class T>
std::string text_error(std::string_view text) {
    auto r = from_text<T>(text);
    return r.ok() ? "ok" : r.error();
}

}  // namespace

TEST(JsonRecord, ReadsObjectFormWithOptionalAndDefaultedKeys) {
    // Carries an unknown key with nested content, a null optional key, and several missing keys,
    // so one input shows what is skipped, what is cleared and what is defaulted.
    const char* text = R"({"model":"m","messages":[{"role":"user","content":"hi"}],"extra":{"x":[1]},"baseUrl":null})";
    // Both routes must agree on well-formed input, so the same expectations run on each result.
    // The parsed tree is a temporary that lasts until the list has been built.
    for (auto r : {from_text<Request>(text), from_value<Request>(*parse(text))}) {
        // Stops the test before the dereferences below, which need a successful result.
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->model, "m");
        EXPECT_FALSE(r->base_url);
        EXPECT_FALSE(r->protocol);
        ASSERT_EQ(r->messages.size(), 1u);
        EXPECT_EQ(r->messages[0], (Message{Role::user, "hi"}));
        EXPECT_EQ(r->layers, std::vector<std::string>{"global"});
        EXPECT_FALSE(r->stream);
        EXPECT_FALSE(r->session);
    }
    // A key that is present suppresses its default, even when its array is empty. The enum is
    // given here in its other form, an object with one key whose value is null, and must give the
    // same enumerator as the plain string.
    auto r =
        from_text<Request>(R"({"model":"m","messages":[],"layers":[],"session":null,"protocol":{"generate":null}})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->layers.empty());  // [] stays []
    EXPECT_EQ(r->protocol, Protocol::generate);
}

// Error messages here have no position, because the tree no longer knows where a value stood in
// the text.
TEST(JsonRecord, ValueReaderErrors) {
    struct Case {
        const char* text;
        const char* want;
    };
    // Key names are case-sensitive, so "Model" counts as unknown and model as missing. When
    // several required keys are missing, the first declared one is named: {"layers":[]} complains
    // about model, not messages. For options [1,2,3] the three numbers are read as temperature,
    // numPredict and topP, then stop has no element, which gives length 3 out of 4. A whole number
    // written as 256.0 is still a floating point value and does not fit a u32.
    const Case cases[] = {
        {R"({"Model":"m","messages":[]})", "missing field `model`"},
        {R"({"layers":[]})", "missing field `model`"},
        {R"({"model":"m"})", "missing field `messages`"},
        {R"({"model":"m","messages":{}})", "invalid type: map, expected a sequence"},
        {R"({"model":null,"messages":[]})", "invalid type: null, expected a string"},
        {R"({"model":"m","messages":[],"stream":null})", "invalid type: null, expected a boolean"},
        {R"({"model":"m","messages":[],"stream":"x"})", "invalid type: string \"x\", expected a boolean"},
        {R"({"model":"m","messages":[],"layers":"x"})", "invalid type: string \"x\", expected a sequence"},
        {R"({"model":"m","messages":[{"role":"tool","content":""}]})",
         "unknown variant `tool`, expected one of `system`, `user`, `assistant`"},
        {R"({"model":"m","messages":[],"protocol":"stream"})",
         "unknown variant `stream`, expected `chat` or `generate`"},
        {R"({"model":"m","messages":[],"protocol":{"chat":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"model":"m","messages":[],"protocol":3})", "invalid type: integer `3`, expected string or map"},
        {R"({"model":"m","messages":[],"protocol":{}})", "invalid value: map, expected map with a single key"},
        {R"({"model":"m","messages":[],"protocol":{"chat":null,"generate":null}})",
         "invalid value: map, expected map with a single key"},
        {R"({"model":"m","messages":[],"protocol":{"Chat":null}})",
         "unknown variant `Chat`, expected `chat` or `generate`"},
        {R"({"model":"m","messages":[],"options":[1,2,3]})",
         "invalid length 3, expected struct Options with 4 elements"},
        {R"({"model":"m","messages":[],"options":{"numPredict":256.0}})",
         "invalid type: floating point `256.0`, expected u32"},
        {R"("x")", "invalid type: string \"x\", expected struct Request"},
        {"5", "invalid type: integer `5`, expected struct Request"},
        // the fault of the key that sorts first is reported
        {R"({"model":1,"baseUrl":2,"messages":[]})", "invalid type: integer `2`, expected a string"},
        // a repeated key keeps its last value
        {R"({"model":1,"model":"m","messages":[]})", "ok"},
    };
    // The input is appended to a failure message, since the table rows share one source line.
    for (const Case& c : cases) EXPECT_EQ(value_error<Request>(c.text), c.want) << c.text;
}

TEST(JsonRecord, TextReaderErrorsCarryPositions) {
    struct Case {
        const char* text;
        const char* want;
    };
    // A repeated key is an error on this route, while the tree route keeps the last value. The
    // enum's object form also fails differently: a number, an empty object or a second key ends in
    // "expected value" at the byte where reading stopped, not in a message about maps.
    const Case cases[] = {
        // a type error stands at the offending scalar's last byte
        {R"({"model": 5,"messages":[]})", "invalid type: integer `5`, expected a string at line 1 column 11"},
        {R"({"model":"m","messages":[],"stream":"yes"})",
         "invalid type: string \"yes\", expected a boolean at line 1 column 41"},
        // an array's or object's at its opening bracket
        {R"({"model": [1],"messages":[]})", "invalid type: sequence, expected a string at line 1 column 11"},
        {R"({"model":"m","messages":{}})", "invalid type: map, expected a sequence at line 1 column 25"},
        // a missing key at the closing brace
        {"{\"model\":\"m\"\n}", "missing field `messages` at line 2 column 1"},
        // a duplicate at the closing quote of the repeated key
        {R"({"model":"a","model":"b","messages":[]})", "duplicate field `model` at line 1 column 20"},
        {R"({"model":"a","stream":true,"messages":[],"stream":true})", "duplicate field `stream` at line 1 column 49"},
        // unknown keys are skipped but must be well-formed
        {R"({"x":[1,},"model":"m","messages":[]})", "expected value at line 1 column 9"},
        {R"({"x":[1,],"model":"m","messages":[]})", "trailing comma at line 1 column 9"},
        // the first failure in text order wins, even before a later syntax error
        {R"({"model":1,"messages":[}})", "invalid type: integer `1`, expected a string at line 1 column 10"},
        // text order: b written first is reported first
        {R"({"baseUrl":2,"model":1,"messages":[]})",
         "invalid type: integer `2`, expected a string at line 1 column 12"},
        {R"({"model":"m","messages":[]} x)", "trailing characters at line 1 column 29"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"model":"m","messages":[],"protocol":"stream"})",
         "unknown variant `stream`, expected `chat` or `generate` at line 1 column 46"},
        {R"({"model":"m","messages":[],"protocol":{"chat":null}})", "ok"},
        {R"({"model":"m","messages":[],"protocol":{"chat":1}})",
         "invalid type: integer `1`, expected unit at line 1 column 47"},
        {R"({"model":"m","messages":[],"protocol":3})", "expected value at line 1 column 39"},
        {R"({"model":"m","messages":[],"protocol":{}})", "expected value at line 1 column 40"},
        {R"({"model":"m","messages":[],"protocol":{"chat":null,"generate":null}})",
         "expected value at line 1 column 51"},
        {R"({"model":"m","messages":[],"protocol":{"chat" null}})", "expected `:` at line 1 column 47"},
        {R"({"model":"m","messages":[],"protocol":{"chat":null)", "EOF while parsing an object at line 1 column 50"},
        {R"({"model":"m","messages":[],"options":[1,2,3]})",
         "invalid length 3, expected struct Options with 4 elements at line 1 column 44"},
    };
    for (const Case& c : cases) EXPECT_EQ(text_error<Request>(c.text), c.want) << c.text;
}

// A record may also be given as an array whose elements follow the declared key order. These cases
// fix which fault is reported when an array is both wrong in type and wrong in length.
TEST(JsonRecord, PositionalForm) {
    // The element is converted before the missing ones are noticed, so the type fault hides the
    // length fault.
    EXPECT_EQ(value_error<Four>("[1]"), "invalid type: integer `1`, expected a string");
    EXPECT_EQ(value_error<Four>(R"(["a"])"), "invalid length 1, expected struct Four with 4 elements");
    EXPECT_EQ(value_error<Four>("[]"), "invalid length 0, expected struct Four with 4 elements");
    // A null counts as an element that is present, so four of them satisfy the length rule and
    // leave the four members unset.
    EXPECT_EQ(value_error<Four>("[null,null,null,null]"), "ok");
    // The tree knows the full size of the array and reports 5. The text route has not counted
    // ahead, so below it stops at the first byte of the fifth element, column 19.
    EXPECT_EQ(value_error<Four>(R"(["a","b","c","d","e"])"), "invalid length 5, expected fewer elements in array");
    // element faults win over the surplus
    EXPECT_EQ(value_error<Four>(R"(["a","b","c",4,"e"])"), "invalid type: integer `4`, expected a string");
    EXPECT_EQ(text_error<Four>(R"(["a","b","c","d", "e"])"), "trailing characters at line 1 column 19");
    // After the fourth element a comma followed by the bracket is a syntax fault at the bracket,
    // distinct from a real fifth element.
    EXPECT_EQ(text_error<Four>(R"(["a","b","c","d",])"), "trailing comma at line 1 column 18");
    EXPECT_EQ(text_error<Four>(R"(["a"])"),
              "invalid length 1, expected struct Four with 4 elements at line 1 column 5");
    // Guards the singular form of the noun, which a message built with a fixed "elements" would
    // get wrong.
    EXPECT_EQ(value_error<One>("[]"), "invalid length 0, expected struct One with 1 element");
    // missing defaulted elements count as read
    EXPECT_EQ(value_error<Persona>(R"(["a","b","c","d"])"),
              "invalid length 6, expected struct Persona with 7 elements");
    // The fifth element fills description and descriptor takes its default, which makes six read
    // before prompts fails. Four elements give the same count because both defaults are then used.
    EXPECT_EQ(value_error<Persona>(R"(["a","b","c","d","e"])"),
              "invalid length 6, expected struct Persona with 7 elements");
    // Here reading stops at color, a required key, before any default is reached, so the count is
    // just the three given elements.
    EXPECT_EQ(value_error<Persona>(R"(["a","b","c"])"), "invalid length 3, expected struct Persona with 7 elements");
    auto p = from_text<Persona>(R"(["a","b","c","d","e","f","g"])");
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->prompts, "g");
    // a defaulted key whose element is missing takes its default
    auto r = from_value<Request>(*parse(R"(["m",null,"chat",[],null])"));
    // Five elements cover model to options. The last three keys are defaulted, so a short array is
    // accepted when it lacks nothing but a defaulted tail.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->layers, std::vector<std::string>{"global"});
    // One element fewer leaves options without a value. Optional is not the same as defaulted in
    // an array, so the missing element is an error although null would have been accepted.
    EXPECT_EQ(value_error<Request>(R"(["m",null,"chat",[]])"),
              "invalid length 4, expected struct Request with 8 elements");
}

TEST(JsonRecord, IntegerAndFloatWidths) {
    struct Case {
        const char* text;
        const char* want;
    };
    // An integer outside the target range is an "invalid value", while a number of another kind is
    // an "invalid type". The row 18446744073709551616 is one past the largest u64, so it is held
    // as a floating point number and reported as a type fault. By contrast 9223372036854775808
    // still fits a u64 and is reported for i64 as an integer out of range.
    const Case cases[] = {
        {R"({"a16":70000})", "invalid value: integer `70000`, expected u16"},
        {R"({"a16":65535,"a8":255,"a32":4294967295,"a64":18446744073709551615})", "ok"},
        {R"({"a8":256})", "invalid value: integer `256`, expected u8"},
        {R"({"a32":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"a32":5.0})", "invalid type: floating point `5.0`, expected u32"},
        {R"({"a32":"5"})", "invalid type: string \"5\", expected u32"},
        {R"({"a64":18446744073709551616})", "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {R"({"size":-1})", "invalid value: integer `-1`, expected usize"},
        {R"({"size":2.5})", "invalid type: floating point `2.5`, expected usize"},
        {R"({"b32":-2147483648,"b64":-9223372036854775808})", "ok"},
        {R"({"b32":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"b32":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
        {R"({"b64":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"f":true})", "invalid type: boolean `true`, expected f32"},
        {R"({"d":null})", "invalid type: null, expected f64"},
        {R"({"d":[]})", "invalid type: sequence, expected f64"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(value_error<Widths>(c.text), c.want) << c.text;
        std::string t = text_error<Widths>(c.text);
        // Removes the position so both routes can share one table. For "ok" the search finds
        // nothing and returns npos, and substr then keeps the whole string.
        EXPECT_EQ(t.substr(0, t.find(" at line")), c.want) << c.text;
    }
    // Integers are accepted for floating point members, and the extreme 64-bit values must arrive
    // without passing through a double, which could not hold them all exactly.
    auto w = from_value<Widths>(*parse(R"({"f":7,"d":-3,"a64":18446744073709551615,"b64":-9223372036854775808})"));
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(w->f, 7.0f);
    EXPECT_EQ(w->d, -3.0);
    EXPECT_EQ(w->a64, UINT64_MAX);
    EXPECT_EQ(w->b64, INT64_MIN);
    // Whole floating point values are written with ".0", so 7 read into f comes out as 7.0 and
    // remains a floating point number for the next reader.
    EXPECT_EQ(write_compact(*w), R"({"a8":0,"a16":0,"a32":0,"a64":18446744073709551615,"size":0,"b32":0,)"
                                 R"("b64":-9223372036854775808,"f":7.0,"d":-3.0})");
    // f32 keys: integers convert directly, other numbers through the nearest f64
    auto big = from_text<Widths>(R"({"f":16777217,"d":16777217})");
    // 16777217 is 2^24 + 1, which needs 25 significant bits. A float has 24, so f rounds to the
    // even neighbour 16777216, while d keeps the exact value.
    ASSERT_TRUE(big.ok());
    EXPECT_EQ(big->f, 16777216.0f);
    EXPECT_EQ(big->d, 16777217.0);
    // beyond the f32 range the conversion gives infinity, written as null
    EXPECT_TRUE(std::isinf(from_text<Widths>(R"({"f":1e39})")->f));
    auto f = from_text<Widths>(R"({"f":0.1,"d":0.1})");
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f->f, 0.1f);
    // A float must be printed with the digits that identify it as a float. Widening 0.1f to double
    // first would print a longer number close to 0.1. The search works on the end of the output
    // because f and d are declared last.
    EXPECT_EQ(write_compact(*f).find(R"("f":0.1,"d":0.1})") != std::string::npos, true);
}

TEST(JsonRecord, U128DigitRunInText) {
    struct Case {
        const char* text;
        const char* want;
    };
    // The largest accepted value is 2^128 - 1, and one more is rejected at its last digit: the
    // number starts at column 34 and has 39 digits, so it ends at column 72. In 12.5 the digit run
    // stops at the point, so 12 is taken as complete and column 36 is blamed for not being a comma
    // or brace. A leading zero is rejected at the digit after it.
    const Case cases[] = {
        {R"({"schemaVersion":1,"timestampMs":1734567890123,"approved":false})", "ok"},
        {R"({"schemaVersion":1,"timestampMs":340282366920938463463374607431768211455,"approved":false})", "ok"},
        {R"({"schemaVersion":1,"timestampMs":340282366920938463463374607431768211456,"approved":false})",
         "number out of range at line 1 column 72"},
        {R"({"schemaVersion":1,"timestampMs":-5,"approved":false})", "number out of range at line 1 column 34"},
        {R"({"schemaVersion":1,"timestampMs":"5","approved":false})", "invalid number at line 1 column 34"},
        {R"({"schemaVersion":1,"timestampMs":12.5,"approved":false})", "expected `,` or `}` at line 1 column 36"},
        {R"([1,12.5,false])", "expected `,` or `]` at line 1 column 6"},
        {R"({"schemaVersion":1,"timestampMs":01,"approved":false})", "invalid number at line 1 column 35"},
        {R"({"schemaVersion":1,"timestampMs":)", "EOF while parsing a value at line 1 column 33"},
        {R"({"schemaVersion":256,"timestampMs":1,"approved":false})",
         "invalid value: integer `256`, expected u8 at line 1 column 20"},
    };
    for (const Case& c : cases) EXPECT_EQ(text_error<Line>(c.text), c.want) << c.text;
    // The maximum goes in and out again with the same digits, which shows that the writer does not
    // narrow the value either.
    auto line =
        from_text<Line>(R"({"schemaVersion":1,"timestampMs":340282366920938463463374607431768211455,"approved":true})");
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(write_compact(*line),
              R"({"schemaVersion":1,"timestampMs":340282366920938463463374607431768211455,"approved":true})");
}

TEST(JsonRecord, WritersInDeclaredOrder) {
    Request r;
    r.model = "m\"1";
    r.protocol = Protocol::generate;
    r.messages = {{Role::assistant, "a\nb"}};
    // Sets some options and leaves top_p empty, while stop holds an empty vector. The outputs
    // below must keep these apart as null and [].
    r.options = Options{0.7f, 256, std::nullopt, std::vector<std::string>{}};
    r.layers = {"global"};
    // Unset optional members are written as null rather than dropped, and the quote and newline
    // inside strings come out escaped.
    EXPECT_EQ(
        write_compact(r),
        R"({"model":"m\"1","baseUrl":null,"protocol":"generate","messages":[{"role":"assistant","content":"a\nb"}],)"
        R"("options":{"temperature":0.7,"numPredict":256,"topP":null,"stop":[]},"layers":["global"],)"
        R"("stream":false,"session":null})");
    // The indented form uses two spaces a level, and an empty array stays on one line as []
    // instead of opening a block.
    EXPECT_EQ(write_indented(r),
              "{\n"
              "  \"model\": \"m\\\"1\",\n"
              "  \"baseUrl\": null,\n"
              "  \"protocol\": \"generate\",\n"
              "  \"messages\": [\n"
              "    {\n"
              "      \"role\": \"assistant\",\n"
              "      \"content\": \"a\\nb\"\n"
              "    }\n"
              "  ],\n"
              "  \"options\": {\n"
              "    \"temperature\": 0.7,\n"
              "    \"numPredict\": 256,\n"
              "    \"topP\": null,\n"
              "    \"stop\": []\n"
              "  },\n"
              "  \"layers\": [\n"
              "    \"global\"\n"
              "  ],\n"
              "  \"stream\": false,\n"
              "  \"session\": null\n"
              "}");
    // the value writer's keys come out byte-sorted
    EXPECT_EQ(write_compact(to_value(r.messages[0])), R"({"content":"a\nb","role":"assistant"})");
    // Thirty characters are enough to show the sorting: baseUrl comes before layers, although
    // model is declared first.
    EXPECT_EQ(write_compact(to_value(r)).substr(0, 30), R"({"baseUrl":null,"layers":["glo)");
    EXPECT_EQ(write_indented(Four{}), "{\n  \"a\": null,\n  \"b\": null,\n  \"c\": null,\n  \"d\": null\n}");
}

// Property: write -> read -> equal, through every writer and reader.
TEST(JsonRoundTrip, RecordsSurviveEveryWriterAndReader) {
    // The fixed seed makes a run draw the same sequence of numbers, so a failing round can be
    // reproduced.
    std::mt19937 rng(7);
    // Builds a string from n picks, not n bytes. It mixes control characters below 0x20, which
    // JSON must escape, with two-byte and four-byte UTF-8 characters, quotes, backslashes and
    // slashes. Multi-byte characters are added whole, so the result is valid UTF-8.
    auto text = [&](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) {
            int pick = static_cast<int>(rng() % 10);
            if (pick == 0)
                s += static_cast<char>(rng() % 0x20);
            else if (pick == 1)
                s += "\xC3\xA9";
            else if (pick == 2)
                s += "\xF0\x9F\x98\x80";
            else if (pick == 3)
                s += "\"\\/";
            else
                s += static_cast<char>('a' + rng() % 26);
        }
        return s;
    };
    for (int i = 0; i < 2000; ++i) {
        Request r;
        r.model = text(rng() % 12);
        if (rng() % 2) r.base_url = text(5);
        if (rng() % 2) r.protocol = static_cast<Protocol>(rng() % 2);
        // Gives zero to three messages. The remainder by 3 keeps the cast within the three
        // declared roles, since a value outside them would have no word to be written as.
        for (size_t k = rng() % 4; k > 0; --k) r.messages.push_back({static_cast<Role>(rng() % 3), text(rng() % 20)});
        if (rng() % 2) {
            Options o;
            // Random bits reach exponents and subnormal values that ordinary arithmetic would
            // rarely produce. memcpy reinterprets them without breaking aliasing rules.
            uint32_t bits = static_cast<uint32_t>(rng());
            float f;
            std::memcpy(&f, &bits, sizeof f);
            // NaN and infinity have no JSON number. Infinity is written as null, which would read
            // back as an unset option, and NaN is not even equal to itself, so neither could pass
            // the comparison.
            if (std::isfinite(f)) o.temperature = f;
            if (rng() % 2) o.num_predict = static_cast<uint32_t>(rng());
            // Includes an empty string next to a random one, so an empty element must survive
            // without being dropped.
            if (rng() % 2) o.stop = std::vector<std::string>{text(3), text(0)};
            r.options = o;
        }
        r.layers = {text(4)};
        r.stream = rng() % 2;
        if (rng() % 2) r.session = text(8);
        // Both text layouts go through the text reader. The equality check also separates an
        // engaged Options with nothing set from an absent one.
        for (const std::string& t : {write_compact(r), write_indented(r)}) {
            auto back = from_text<Request>(t);
            ASSERT_TRUE(back.ok()) << back.error() << "\n" << t;
            ASSERT_EQ(*back, r) << t;
        }
        // Takes the record through the value tree without any text, where key order changes but
        // the content must not.
        auto via_value = from_value<Request>(to_value(r));
        ASSERT_TRUE(via_value.ok()) << via_value.error();
        ASSERT_EQ(*via_value, r);
        // Two 32-bit draws are joined for 64-bit members so that the high half is exercised,
        // including negative b64. Floating point members are compared exactly, so the written
        // digits must be enough to recover the same float and double.
        Widths w{static_cast<uint8_t>(rng()),
                 static_cast<uint16_t>(rng()),
                 static_cast<uint32_t>(rng()),
                 (uint64_t(rng()) << 32) | rng(),
                 rng(),
                 static_cast<int32_t>(rng()),
                 static_cast<int64_t>((uint64_t(rng()) << 32) | rng()),
                 static_cast<float>(rng()) / 7.0f,
                 static_cast<double>(rng()) * 1e-9};
        auto wb = from_text<Widths>(write_compact(w));
        ASSERT_TRUE(wb.ok());
        ASSERT_EQ(*wb, w);
    }
}
