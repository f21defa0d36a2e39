// detect_local_ai_runtime, sync_local_ai_model, verify_local_model_loaded and
// unload_local_model against the fake runtime, with the probes' framing
// variants and the seals they leave.
#include <gtest/gtest.h>

#include "records/json/parse.h"
#include "services/ai_runtime/runtime_client.h"
#include "services/ai_runtime/runtime_ops.h"
#include "support/closed_endpoints.h"
#include "support/inference_harness.h"
#include "util/hash.h"

using namespace ormalux;
using namespace ormalux::testing;
using namespace std::chrono_literals;

namespace {

// Parses the answer instead of searching its text, so JSON escaping cannot affect the comparison.
std::string detected_message(const std::string& answer) {
    return json::parse(answer).value().find("message")->as_string();
}

}  // namespace

// Each row sets the reply to /api/tags, or has no listener at all, and names the status and
// message expected. A failed probe is still a successful command: the failure shows in the status
// field, not in answer.ok.
TEST(InferenceRuntimeCommands, DetectionStatuses) {
    struct Case {
        const char* name;
        std::optional<Reply> tags;  // nullopt: nothing listens
        std::string status, message;
        // True only where detection should go on to ask /api/ps for the loaded models.
        bool asks_ps;
    };
    // The rows separate failures by kind: refused connection, HTTP error, timeout, and a 200 whose
    // body does not fit. An empty object counts as invalid_response because the models key is
    // absent, while an empty models array is valid and gives no_models.
    std::vector<Case> cases = {
        {"nothing listening", std::nullopt, "missing", "No Ollama-compatible runtime is listening on localhost.",
         false},
        {"404", FakeRuntime::json_reply(404, "{}"), "unreachable", "The local runtime could not be reached cleanly.",
         false},
        {"500", FakeRuntime::json_reply(500, "{}"), "unreachable", "The local runtime could not be reached cleanly.",
         false},
        {"silent", Reply().stall(), "unreachable", "The local runtime probe timed out.", false},
        {"not json", FakeRuntime::json_reply(200, "<html>"), "invalid_response",
         "A localhost service answered, but it did not match the Ollama model-list response.", false},
        {"empty object", FakeRuntime::json_reply(200, "{}"), "invalid_response",
         "A localhost service answered, but it did not match the Ollama model-list response.", false},
        {"no models", FakeRuntime::json_reply(200, R"({"models":[]})"), "no_models",
         "Ollama-compatible runtime detected, but no local models are installed.", false},
        {"detected", FakeRuntime::json_reply(200, FakeRuntime::tags_body()), "detected",
         "Ollama-compatible runtime detected on localhost.", true},
    };
    for (auto& c : cases) {
        // A new runtime and harness per row keep request counts and seals from carrying over
        // between cases.
        FakeRuntime fake;
        if (c.tags) fake.on("GET", "/api/tags", *c.tags);
        InferenceHarness h(c.tags ? fake.endpoints() : closed_endpoints());
        auto answer = h.invoke("detect_local_ai_runtime", json::Value(json::Object{}));
        ASSERT_TRUE(answer.ok) << c.name;
        auto v = json::parse(answer.text).value();
        EXPECT_EQ(v.find("status")->as_string(), c.status) << c.name;
        EXPECT_EQ(detected_message(answer.text), c.message) << c.name;
        // The model list decides whether /api/ps is asked: one request after a usable, non-empty
        // list, none otherwise.
        EXPECT_EQ(fake.request_count("GET", "/api/ps"), c.asks_ps ? 1u : 0u) << c.name;
        if (!c.asks_ps) {
            EXPECT_TRUE(v.find("models")->as_array().empty()) << c.name;
            EXPECT_TRUE(v.find("loaded_models")->as_array().empty()) << c.name;
        }
        // The seal holds the digest of the answer text, never the text.
        auto lines = seals(h.dir.path());
        // Asserted rather than expected, because the lines below index the first seal.
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].event_type, "audit.ai_runtime.detected");
        // The digest covers the exact answer text, so any change in key order or spacing changes
        // the hash too.
        EXPECT_EQ(lines[0].payload_hash, sha256_hex(answer.text)) << c.name;
        EXPECT_EQ(lines[0].risk_tier, "low");
    }
}

// Compares the whole answer as text, which fixes the key order as well as the values. Fields the
// runtime leaves out appear as null instead of being dropped.
TEST(InferenceRuntimeCommands, DetectedAnswerInDeclaredOrder) {
    FakeRuntime fake;
    // This entry has only a name, a null details and an unknown key. In the answer the unknown key
    // is gone, and model, size, digest, expires_at and size_vram are null.
    fake.on("GET", "/api/ps",
            FakeRuntime::json_reply(200, R"({"models":[{"name":"alpha:7b","details":null,"extra":1}]})"));
    InferenceHarness h(fake.endpoints());
    // Null arguments are accepted here just as the empty object is in the status cases.
    auto answer = h.invoke("detect_local_ai_runtime", json::Value(nullptr));
    EXPECT_EQ(
        answer.text,
        "{\"provider\":\"ollama\",\"base_url\":\"" + fake.base_url() +
            R"(","status":"detected","models":[{"name":"alpha:7b","model":"alpha:7b","modified_at":"2024-05-01T10:00:00Z","size":4109865159,"digest":"a80c4f17acd55265feec403c7aef86be0c25983ab279d83f3bcd3abbcb5b8b72","details":{"format":"gguf","family":"llama","parameter_size":"7B","quantization_level":"Q4_0"}}],"loaded_models":[{"name":"alpha:7b","model":null,"size":null,"digest":null,"details":null,"expires_at":null,"size_vram":null}],"message":"Ollama-compatible runtime detected on localhost."})");
    // With default endpoints the base URL falls back to loopback port 11434.
    EXPECT_EQ(services::ai_runtime::local_runtime_base_url(Endpoints{}), "http://127.0.0.1:11434");

    // /api/ps failing leaves the status and message alone.
    fake.on("GET", "/api/ps", FakeRuntime::json_reply(500, "{}"));
    // The second call uses the same harness and runtime, now with the failing /api/ps reply in
    // place. The loaded list comes back empty instead of carrying over alpha:7b from the first
    // call.
    auto v = json::parse(h.invoke("detect_local_ai_runtime", json::Value(nullptr)).text).value();
    EXPECT_EQ(v.find("status")->as_string(), "detected");
    EXPECT_TRUE(v.find("loaded_models")->as_array().empty());
}

// Compares the intended model name with the names listed by /api/ps. Every row expects the command
// itself to succeed, with the outcome given by kind: match, mismatch, not_loaded or probe_failed.
TEST(InferenceRuntimeCommands, VerifyLoadedModel) {
    struct Case {
        const char* name;
        std::optional<Reply> ps;
        // The intended name is passed exactly as written, including surrounding blanks, while the
        // expected answer shows it trimmed.
        std::string intended, answer;
    };
    // Shared by all rows in which a reply arrives but cannot be accepted, whether because of its
    // status, framing, JSON or field types.
    const std::string invalid = R"({"kind":"probe_failed","intended":"alpha:7b","reason":"ollama_invalid_response"})";
    const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The wanted model is listed second, so a match requires looking past the first entry.
    const std::string ps = FakeRuntime::ps_body({"beta:7b", "alpha:7b"});
    // A name matches only when it is equal after trimming: alpha does not match alpha:latest, and
    // Alpha:7b does not match alpha:7b. When nothing matches, the first listed name is reported.
    // The blank row uses U+3000, so trimming covers more than ASCII spaces. A reply ended by
    // closing the connection is accepted for HTTP/1.0, but a chunked one must have its zero chunk.
    // Sizes must be non-negative integers, and a repeated key spoils the reply even if its last
    // value would match.
    std::vector<Case> cases = {
        {"match among several", FakeRuntime::json_reply(200, ps), " alpha:7b\t",
         R"({"kind":"match","loaded":"alpha:7b"})"},
        {"tag is not added", FakeRuntime::json_reply(200, FakeRuntime::ps_body({"alpha:latest"})), "alpha",
         R"({"kind":"mismatch","loaded":"alpha:latest","intended":"alpha"})"},
        {"first listed is reported", FakeRuntime::json_reply(200, FakeRuntime::ps_body({"beta:7b", "gamma:2b"})),
         "alpha:7b", R"({"kind":"mismatch","loaded":"beta:7b","intended":"alpha:7b"})"},
        {"case-sensitive", FakeRuntime::json_reply(200, FakeRuntime::ps_body({"Alpha:7b"})), "alpha:7b",
         R"({"kind":"mismatch","loaded":"Alpha:7b","intended":"alpha:7b"})"},
        {"nothing loaded", FakeRuntime::json_reply(200, R"({"models":[]})"), "alpha:7b",
         R"({"kind":"not_loaded","intended":"alpha:7b"})"},
        {"blank name asks nothing", FakeRuntime::json_reply(200, ps), " \u3000",
         R"({"kind":"probe_failed","intended":"","reason":"intended model name is empty"})"},
        {"nothing listening", std::nullopt, "alpha:7b",
         R"({"kind":"probe_failed","intended":"alpha:7b","reason":"ollama_unreachable"})"},
        {"silent", Reply().stall(), "alpha:7b",
         R"({"kind":"probe_failed","intended":"alpha:7b","reason":"ollama_timeout"})"},
        // framing variants of the reply
        {"chunked", Reply::raw(chunked_head).chunk(ps.substr(0, 7)).chunk(ps.substr(7)).last_chunk(), "alpha:7b",
         R"({"kind":"match","loaded":"alpha:7b"})"},
        {"close-delimited http/1.0", Reply::raw("HTTP/1.0 200 OK\r\n\r\n" + ps), "alpha:7b",
         R"({"kind":"match","loaded":"alpha:7b"})"},
        {"chunked without zero chunk", Reply::raw(chunked_head + "5\r\n" + ps.substr(0, 5) + "\r\n"), "alpha:7b",
         invalid},
        {"no blank after colon",
         Reply::raw("HTTP/1.1 200 OK\r\nTransfer-Encoding:chunked\r\n\r\n").chunk(ps).last_chunk(), "alpha:7b",
         invalid},
        {"201", FakeRuntime::json_reply(201, ps), "alpha:7b", invalid},
        {"size -1", FakeRuntime::json_reply(200, R"({"models":[{"name":"alpha:7b","size":-1}]})"), "alpha:7b", invalid},
        {"size 1.5", FakeRuntime::json_reply(200, R"({"models":[{"name":"alpha:7b","size":1.5}]})"), "alpha:7b",
         invalid},
        {"entry without name", FakeRuntime::json_reply(200, R"({"models":[{"model":"alpha:7b"}]})"), "alpha:7b",
         invalid},
        {"repeated key", FakeRuntime::json_reply(200, R"({"models":[{"name":"a","name":"alpha:7b"}]})"), "alpha:7b",
         invalid},
        {"no models key", FakeRuntime::json_reply(200, "{}"), "alpha:7b", invalid},
        {"unknown keys and null details",
         FakeRuntime::json_reply(200, R"({"x":[1],"models":[{"name":"alpha:7b","details":null,"y":{}}]})"), "alpha:7b",
         R"({"kind":"match","loaded":"alpha:7b"})"},
    };
    for (auto& c : cases) {
        FakeRuntime fake;
        // Rows without a reply leave the fake unused and point the harness at endpoints where
        // nothing listens.
        if (c.ps) fake.on("GET", "/api/ps", *c.ps);
        InferenceHarness h(c.ps ? fake.endpoints() : closed_endpoints());
        auto answer = h.invoke("verify_local_model_loaded",
                               json::Value(json::Object{{"intendedModel", json::Value(c.intended)}}));
        ASSERT_TRUE(answer.ok) << c.name;
        EXPECT_EQ(answer.text, c.answer) << c.name;
        // The fake has a matching reply ready for this row, so zero requests shows that the name
        // is rejected before any network access.
        if (std::string(c.name) == "blank name asks nothing") {
            EXPECT_EQ(fake.requests().size(), 0u);
        }
        // Verification leaves no seal whatever its outcome, unlike detection and sync.
        EXPECT_TRUE(seals(h.dir.path()).empty()) << c.name;
    }
    FakeRuntime fake;
    InferenceHarness h(fake.endpoints());
    // A missing argument fails before the probe, and the answer is the error as a JSON string,
    // hence the quotes in the expected text.
    EXPECT_EQ(
        h.invoke("verify_local_model_loaded", json::Value(json::Object{})).text,
        R"("invalid args `intendedModel` for command `verify_local_model_loaded`: command verify_local_model_loaded missing required key intendedModel")");
}

// Checks how the request's keep_alive text becomes the JSON sent to /api/generate, and that a
// confirmed sync leaves one seal.
TEST(InferenceRuntimeCommands, SyncBodiesAndAnswers) {
    // Each pair holds text spliced into the request and the body it should produce. Signed decimal
    // text that fits an integer is sent as a number: "-1" becomes -1 and "+30" becomes 30.
    // Anything else stays a string, including "5m", an empty string, " 7" with its blank, and
    // twenty nines, which exceed 64 bits. Without the key the value is "10m", and the camel-case
    // keepAlive is ignored, so it gives "10m" as well.
    const std::vector<std::pair<std::string, std::string>> keep_alive = {
        {"", R"({"keep_alive":"10m","model":"alpha:7b","prompt":"","stream":false})"},
        {R"(,"keep_alive":"-1")", R"({"keep_alive":-1,"model":"alpha:7b","prompt":"","stream":false})"},
        {R"(,"keep_alive":"+30")", R"({"keep_alive":30,"model":"alpha:7b","prompt":"","stream":false})"},
        {R"(,"keep_alive":"5m")", R"({"keep_alive":"5m","model":"alpha:7b","prompt":"","stream":false})"},
        {R"(,"keep_alive":"")", R"({"keep_alive":"","model":"alpha:7b","prompt":"","stream":false})"},
        {R"(,"keep_alive":" 7")", R"({"keep_alive":" 7","model":"alpha:7b","prompt":"","stream":false})"},
        {R"(,"keep_alive":"99999999999999999999")",
         R"({"keep_alive":"99999999999999999999","model":"alpha:7b","prompt":"","stream":false})"},
        {R"(,"keepAlive":"-1")", R"({"keep_alive":"10m","model":"alpha:7b","prompt":"","stream":false})"},
    };
    for (const auto& [extra, body] : keep_alive) {
        FakeRuntime fake;
        InferenceHarness h(fake.endpoints());
        // The model is given with blanks on both sides; the body, the answer and the model hash
        // all use the trimmed alpha:7b.
        auto answer =
            h.invoke("sync_local_ai_model", json::parse(R"({"request":{"model":" alpha:7b ")" + extra + "}}").value());
        ASSERT_TRUE(answer.ok) << extra << answer.text;
        EXPECT_EQ(
            answer.text,
            R"({"provider":"ollama","model":"alpha:7b","synced":true,"message":"Ollama accepted the local brain sync request."})");
        auto reqs = fake.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].body, body) << extra;
        // The compared prefix is 26 characters long and stops before the minor version, so
        // HTTP/1.0 and HTTP/1.1 both pass.
        EXPECT_EQ(reqs[0].raw.substr(0, 26), "POST /api/generate HTTP/1.");
        auto lines = seals(h.dir.path());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].event_type, "audit.ai_runtime.model_synced");
        // The seal carries hashes of the model name and of the answer, computed here from the
        // plain values for comparison.
        EXPECT_EQ(lines[0].active_model_hash, sha256_hex("alpha:7b"));
        EXPECT_EQ(lines[0].payload_hash, sha256_hex(answer.text));
        EXPECT_EQ(lines[0].risk_tier, "medium");
    }
}

// Unlike detection and verification, sync reports a runtime problem as a failed command. Each row
// gives the reply and the exact error text, and no failure may leave a seal.
TEST(InferenceRuntimeCommands, SyncFailures) {
    // The reply is 323 bytes long: 21 before the padding, 300 of padding and 2 to close. The
    // 200-byte snippet therefore ends inside the padding, after 179 of the x characters.
    const std::string long_reply = R"({"done":false,"pad":")" + std::string(300, 'x') + "\"}";
    struct Case {
        const char* name;
        std::optional<Reply> reply;
        std::string model, error;
    };
    // A 404 counts as a transport error, so its body is not quoted. The text nope starts like null
    // and fails at its second character, which gives column 2 and 4 body bytes. Only a boolean
    // true confirms the sync: "true" as text is reported as done=false, with the reply quoted.
    std::vector<Case> cases = {
        {"blank model", FakeRuntime::json_reply(200, "{}"), " \t",
         "Model name is required before syncing a local brain."},
        {"runtime down", std::nullopt, "alpha:7b", "Ollama sync transport error: ConnectionRefused"},
        {"unknown model", FakeRuntime::json_reply(404, R"({"error":"model 'x' not found"})"), "x",
         "Ollama sync transport error: InvalidHttp"},
        {"not json", FakeRuntime::json_reply(200, "nope"), "alpha:7b",
         "Ollama sync parse error: expected ident at line 1 column 2 (body bytes: 4)"},
        {"done false", FakeRuntime::json_reply(200, R"({"done":false})"), "alpha:7b",
         R"(Ollama did not confirm sync (done=false). Response snippet: {"done":false})"},
        {"done as text", FakeRuntime::json_reply(200, R"({"done":"true"})"), "alpha:7b",
         R"(Ollama did not confirm sync (done=false). Response snippet: {"done":"true"})"},
        {"long reply quoted to 200 bytes", FakeRuntime::json_reply(200, long_reply), "alpha:7b",
         "Ollama did not confirm sync (done=false). Response snippet: " + long_reply.substr(0, 200)},
    };
    for (auto& c : cases) {
        FakeRuntime fake;
        if (c.reply) fake.on("POST", "/api/generate", *c.reply);
        InferenceHarness h(c.reply ? fake.endpoints() : closed_endpoints());
        auto answer = h.invoke(
            "sync_local_ai_model",
            json::Value(json::Object{{"request", json::Value(json::Object{{"model", json::Value(c.model)}})}}));
        EXPECT_FALSE(answer.ok) << c.name;
        // The error is returned as a JSON string, so it is parsed first to compare the plain
        // message.
        EXPECT_EQ(json::parse(answer.text).value().as_string(), c.error) << c.name;
        EXPECT_TRUE(seals(h.dir.path()).empty()) << c.name;
        // The blank name is refused before any request is sent, although a reply is ready.
        if (std::string(c.name) == "blank model") {
            EXPECT_EQ(fake.requests().size(), 0u);
        }
    }
    // A numeric keep_alive is refused while arguments are read, even though numeric text such as
    // "30" is later sent as a number.
    FakeRuntime fake;
    InferenceHarness h(fake.endpoints());
    EXPECT_EQ(
        h.invoke("sync_local_ai_model", json::parse(R"({"request":{"model":"m","keep_alive":5}})").value()).text,
        R"("invalid args `request` for command `sync_local_ai_model`: invalid type: integer `5`, expected a string")");
}

// Calls the service functions directly instead of through a command. Unloading first lists the
// loaded models, then posts one request per model and records each result separately, so one
// failure does not stop the rest.
TEST(InferenceRuntimeCommands, UnloadEveryLoadedModel) {
    // When the list cannot be fetched there is nothing to attempt, and the summary counts zero.
    EXPECT_EQ(services::ai_runtime::unload_local_model(closed_endpoints()).attempted_count, 0u);

    FakeRuntime fake;
    // The leading blank in the first name is deliberate input: it must come back unchanged in the
    // result and in the request body, since the runtime's own names are not trimmed here.
    fake.on("GET", "/api/ps", FakeRuntime::json_reply(200, FakeRuntime::ps_body({" alpha:7b", "beta:7b", "gamma:2b"})));
    // The reply depends on the model named in the body: beta gets done=false, gamma gets text that
    // is not JSON, and alpha falls through to success.
    fake.on("POST", "/api/generate", [](const RecordedRequest& r) {
        if (r.body.find("beta") != std::string::npos) return FakeRuntime::json_reply(200, R"({"done":false})");
        if (r.body.find("gamma") != std::string::npos) return FakeRuntime::json_reply(200, "nope");
        return FakeRuntime::json_reply(200, R"({"done":true})");
    });
    auto summary = services::ai_runtime::unload_local_model(fake.endpoints());
    // Of three attempts one succeeds and two fail, so unloaded and failed add up to attempted.
    EXPECT_EQ(summary.attempted_count, 3u);
    EXPECT_EQ(summary.unloaded_count, 1u);
    EXPECT_EQ(summary.failed_count, 2u);
    // Results keep the order of the /api/ps list, and each failure has its own reason: not_done
    // for a reply that denies completion, unparseable_response for one that is not JSON.
    EXPECT_EQ(
        json::write_compact(services::ai_runtime::unload_results_value(summary)),
        R"([{"error":null,"model":" alpha:7b","success":true},{"error":"not_done","model":"beta:7b","success":false},{"error":"unparseable_response","model":"gamma:2b","success":false}])");
    auto posts = fake.requests();
    // One GET for the list plus three POSTs makes four requests, so index 1 is the first unload.
    ASSERT_EQ(posts.size(), 4u);
    // The zero is sent as a JSON number, with an empty prompt and streaming turned off.
    EXPECT_EQ(posts[1].body, R"({"keep_alive":0,"model":" alpha:7b","prompt":"","stream":false})");

    // A reachable runtime with an empty list is a separate case from an unreachable one: the list
    // is read, but no unload request follows.
    FakeRuntime empty;
    empty.on("GET", "/api/ps", FakeRuntime::json_reply(200, R"({"models":[]})"));
    EXPECT_EQ(services::ai_runtime::unload_local_model(empty.endpoints()).per_model.size(), 0u);
    EXPECT_EQ(empty.request_count("POST", "/api/generate"), 0u);
}
