// Inference requests and the runtime's replies: the field tables' reading
// rules and the answers' writers.
#include <gtest/gtest.h>

#include "records/inference.h"
#include "records/json/args.h"
#include "records/json/parse.h"

using namespace ormalux;
using namespace ormalux::records;

namespace {

// Reads the text as the request argument of a command and gives "ok" or the full error. The text
// is pasted into an object unescaped and the parse result is not checked, so it must be valid
// JSON; syntax errors belong in the parser's tests.
std::string start_error(const std::string& request_text) {
    auto args = json::parse(R"({"request":)" + request_text + "}");
    auto r = json::arg<StartInferenceRequest>(args.value(), "start_inference_stream", "request");
    return r ? "ok" : r.error();
}

}  // namespace

TEST(records_inference, StartRequestReadingRules) {
    // Errors of this argument share this prefix, so the table below spells out only the part that
    // the record reader adds.
    const std::string pre = "invalid args `request` for command `start_inference_stream`: ";
    struct Case {
        std::string text, expected;
    };
    // Keys and variant names match case exactly: "Model" counts as unknown and is skipped, which
    // leaves model missing. The array form needs all seven places, with model first and messages
    // fourth. A variant may also be an object with one key and a null, as in {"generate":null}.
    // Numbers are judged by their literal, so 256.0 is refused for a u32 although it is whole, and
    // JSON inside a string is not parsed a second time.
    const Case cases[] = {
        {R"({"model":"m","messages":[],"extra":1})", "ok"},
        {R"({"Model":"m","messages":[]})", pre + "missing field `model`"},
        {R"({})", pre + "missing field `model`"},
        {R"({"model":"m"})", pre + "missing field `messages`"},
        {R"({"model":"m","messages":{}})", pre + "invalid type: map, expected a sequence"},
        {R"({"model":"m","messages":[{"role":"tool","content":"x"}]})",
         pre + "unknown variant `tool`, expected one of `system`, `user`, `assistant`"},
        {R"({"model":"m","messages":[{"role":"System","content":"x"}]})",
         pre + "unknown variant `System`, expected one of `system`, `user`, `assistant`"},
        {R"({"model":"m","messages":[5]})", pre + "invalid type: integer `5`, expected struct InferenceMessage"},
        {R"({"model":"m","messages":[["user","x"]]})", "ok"},
        {R"({"model":"m","messages":[],"protocol":"stream"})",
         pre + "unknown variant `stream`, expected `chat` or `generate`"},
        {R"({"model":"m","messages":[],"protocol":null})", "ok"},
        {R"({"model":"m","messages":[],"protocol":{"generate":null}})", "ok"},
        {R"({"model":"m","messages":[],"options":[1,2,3]})",
         pre + "invalid length 3, expected struct InferenceOptions with 4 elements"},
        {R"({"model":"m","messages":[],"options":"x"})",
         pre + R"(invalid type: string "x", expected struct InferenceOptions)"},
        {R"({"model":"m","messages":[],"options":{"numPredict":256.0}})",
         pre + "invalid type: floating point `256.0`, expected u32"},
        {R"({"model":"m","messages":[],"options":{"numPredict":-1}})",
         pre + "invalid value: integer `-1`, expected u32"},
        {R"({"model":"m","messages":[],"options":{"temperature":"hot"}})",
         pre + R"(invalid type: string "hot", expected f32)"},
        {R"(["m",null,null,[],null,null,null])", "ok"},
        {R"(["m",null])", pre + "invalid length 2, expected struct StartInferenceRequest with 7 elements"},
        {R"("{\"model\":\"m\"}")",
         pre + R"(invalid type: string "{\"model\":\"m\"}", expected struct StartInferenceRequest)"},
    };
    for (const auto& c : cases) EXPECT_EQ(start_error(c.text), c.expected) << c.text;

    // Goes to the value reader without the argument lookup, to look at the fields themselves: the
    // integer 1 must become the float 1.0, and both a null baseUrl and an absent protocol must end
    // up empty.
    auto r = json::from_value<StartInferenceRequest>(
        json::parse(R"({"model":"m","messages":[],"options":{"temperature":1,"stop":["a"]},"baseUrl":null})").value());
    // Must stop the test on failure, because the lines below reach into the result.
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->options->temperature, 1.0f);
    EXPECT_EQ(r->options->stop, (std::vector<std::string>{"a"}));
    EXPECT_FALSE(r->base_url);
    EXPECT_FALSE(r->protocol);
}

TEST(records_inference, SyncRequestReadingRules) {
    auto read = [](const std::string& t) {
        auto r = json::from_value<records::SyncLocalModelRequest>(json::parse(t).value());
        return r ? "ok:" + r->keep_alive.value_or("<none>") : r.error();
    };
    EXPECT_EQ(read(R"({"model":"m"})"), "ok:<none>");
    // This record's key is keep_alive in snake case, unlike numPredict and baseUrl in the start
    // request. The camel case spelling is an unknown member, so it is ignored without an error and
    // the value stays empty.
    EXPECT_EQ(read(R"({"model":"m","keepAlive":"5m"})"), "ok:<none>");
    EXPECT_EQ(read(R"({"model":"m","keep_alive":null})"), "ok:<none>");
    EXPECT_EQ(read(R"({"model":"m","keep_alive":"5m"})"), "ok:5m");
    EXPECT_EQ(read(R"({"model":"m","keep_alive":5})"), "invalid type: integer `5`, expected a string");
    // The optional second element may not be left off in the array form, although the object form
    // may omit it.
    EXPECT_EQ(read(R"(["m"])"), "invalid length 1, expected struct SyncLocalModelRequest with 2 elements");
}

TEST(records_inference, RuntimeRepliesFromText) {
    // Members that the records do not know, here "more" and "x", are skipped, so a runtime that
    // adds fields does not break the reading.
    auto tags =
        json::from_text<records::OllamaTagsResponse>(R"({"models":[{"name":"a","details":null,"more":[1]}],"x":1})");
    ASSERT_TRUE(tags.ok());
    EXPECT_FALSE(tags->models[0].details);
    // A missing field is known only once its object closes, so the column is that of the closing
    // brace: 2 here, and 24 for the model entry below, whose own brace ends there.
    EXPECT_EQ(json::from_text<records::OllamaTagsResponse>("{}").error(), "missing field `models` at line 1 column 2");
    EXPECT_EQ(json::from_text<records::OllamaTagsResponse>(R"({"models":[{"model":"a"}]})").error(),
              "missing field `name` at line 1 column 24");
    EXPECT_EQ(json::from_text<records::OllamaPsResponse>(R"({"models":[{"name":"a","size_vram":-1}]})").error(),
              "invalid value: integer `-1`, expected u64 at line 1 column 37");
    // Reading straight from text sees both keys and refuses the second. A parsed Value could not
    // show this, because its objects keep just the last of a repeated key.
    EXPECT_EQ(json::from_text<records::OllamaPsResponse>(R"({"models":[],"models":[]})").error(),
              "duplicate field `models` at line 1 column 21");
    // White space around the document is allowed; anything else after it, as in the next check,
    // fails the read.
    EXPECT_TRUE(json::from_text<records::OllamaPsResponse>("  {\"models\":[]}\n ").ok());
    EXPECT_FALSE(json::from_text<records::OllamaPsResponse>(R"({"models":[]} x)").ok());
}

TEST(records_inference, AnswerWriters) {
    // The kind member tells the alternatives of the check apart and comes first, followed by the
    // fields of the alternative held.
    EXPECT_EQ(json::write_compact(LoadedModelCheck{ModelNotLoaded{"m"}}), R"({"kind":"not_loaded","intended":"m"})");
    EXPECT_EQ(json::write_compact(LoadedModelCheck{LoadedMismatch{"a", "b"}}),
              R"({"kind":"mismatch","loaded":"a","intended":"b"})");
    // An empty text is still a value, so intended is written as "" and not left out or turned into
    // null.
    EXPECT_EQ(json::write_compact(LoadedModelCheck{ProbeFailed{"", "r"}}),
              R"({"kind":"probe_failed","intended":"","reason":"r"})");
    EXPECT_EQ(json::write_compact(LocalSyncResult{"ollama", "m", true, "ok"}),
              R"({"provider":"ollama","model":"m","synced":true,"message":"ok"})");
    // Only name is set. The other fields have no value and are written as null, so the set of keys
    // stays the same for every summary.
    EXPECT_EQ(
        json::write_compact(OllamaLoadedModelSummary{"a"}),
        R"({"name":"a","model":null,"size":null,"digest":null,"details":null,"expires_at":null,"size_vram":null})");
}
