// ai_runtime_pull_model and ai_runtime_pull_cancel against the fake runtime:
// the stream's events and records, its endings, refusals and cancellation.
#include <gtest/gtest.h>

#include "fakes/fake_runtime.h"
#include "model_store_harness.h"
#include "services/model_store/pull.h"
#include "support/closed_endpoints.h"
#include "util/clock.h"
#include "util/hash.h"

using namespace ormalux;
using namespace ormalux::testing;
using namespace std::chrono_literals;

namespace {

// Record types in the order a pull can produce them: one start, some progress milestones, then one
// of the three endings. The tests compare whole sequences of these, so an extra or missing record
// fails them.
const std::string kStarted = "audit.ai_runtime.model_pull_started";
const std::string kProgress = "audit.ai_runtime.model_pull_progress";
const std::string kCompleted = "audit.ai_runtime.model_pull_completed";
const std::string kFailed = "audit.ai_runtime.model_pull_failed";
const std::string kCancelled = "audit.ai_runtime.model_pull_cancelled";

// Pins the clock for the payload digests.
struct FixedClock {
    // With one constant time, each timestampMs in a payload is known beforehand and durationMs
    // comes out as 0, so whole payload digests can be compared.
    FixedClock() {
        set_clock_for_tests([] { return int64_t{1717500000000}; });
    }
    // Undone in the destructor, so that an ASSERT leaving the test early does not keep the fixed
    // time for the tests after it.
    ~FixedClock() { set_clock_for_tests(nullptr); }
};

// This text has its keys sorted, unlike the wire text of an event, which keeps the declared order;
// expectations written against it must be sorted too.
std::string progress_text(const json::Value& e) { return json::write_compact(e); }

// Builds the payload a progress event should carry for the model of kPullRequest. A missing number
// becomes an explicit null rather than an absent key, and is distinct from 0.
json::Value event(const std::string& status, std::optional<uint64_t> percent, std::optional<uint64_t> done,
                  std::optional<uint64_t> total, const std::string& raw) {
    json::Object o;
    o["modelId"] = json::Value("llama3_8b");
    o["status"] = json::Value(status);
    o["percent"] = percent ? json::Value(*percent) : json::Value(nullptr);
    o["bytesCompleted"] = done ? json::Value(*done) : json::Value(nullptr);
    o["bytesTotal"] = total ? json::Value(*total) : json::Value(nullptr);
    o["rawStatus"] = json::Value(raw);
    return json::Value(std::move(o));
}

}  // namespace

// Follows one whole pull from three sides: the events the page gets, the records sealed with their
// digests, and the requests the runtime saw.
TEST(ModelStorePull, StreamEventsMilestonesAndRecords) {
    FixedClock clock;
    FakeRuntime fake;
    fake.on(
        "POST", "/api/pull",
        FakeRuntime::stream_reply(
            {FakeRuntime::pull_line("pulling manifest"), FakeRuntime::pull_line("pulling 8eeb", 100, 29, "sha256:8eeb"),
             FakeRuntime::pull_line("pulling 8eeb", 100, 60, "sha256:8eeb"),
             FakeRuntime::pull_line("pulling 8eeb", 100, 97), FakeRuntime::pull_line("verifying sha256 digest"),
             FakeRuntime::pull_line("success")},
            Framing::Chunked));
    ModelStoreHarness h(fake.endpoints());
    auto answer = h.invoke("ai_runtime_pull_model", args_of(kPullRequest));
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");

    // The first event has nulls because no line has carried counts yet. For 29 of 100 the percent
    // is 28, not 29: in doubles 0.29 * 100 lies just below 29, and dropping the fraction leaves
    // 28. 60 and 97 come out whole.
    std::vector<json::Value> want = {
        event("manifest", std::nullopt, std::nullopt, std::nullopt, "pulling manifest"),
        event("downloading", 28, 29, 100, "pulling 8eeb"),
        event("downloading", 60, 60, 100, "pulling 8eeb"),
        event("downloading", 97, 97, 100, "pulling 8eeb"),
        event("verifying", 97, 97, 100, "verifying sha256 digest"),  // remembered counts
        event("success", 97, 97, 100, "success"),
    };
    EXPECT_EQ(h.events("ai_runtime:pull_progress"), want);
    // On the wire the keys stand in the payload's declared order.
    for (const auto& e : h.app.events()) {
        // Other events may stand in the list, so they are passed over. The key order is compared
        // on the first progress event only.
        if (e.name != "ai_runtime:pull_progress") continue;
        EXPECT_EQ(e.text, R"({"modelId":"llama3_8b","status":"manifest","percent":null,"bytesCompleted":null,)"
                          R"("bytesTotal":null,"rawStatus":"pulling manifest"})");
        break;
    }

    // 28% seals 25; 60% jumps to 50 (5 is never sealed); 97% seals 95, not 75.
    EXPECT_EQ(h.seal_types(), (std::vector<std::string>{kStarted, kProgress, kProgress, kProgress, kCompleted}));
    auto s = h.seals();
    // The digest covers the compact JSON with sorted keys, made of the request's fields plus
    // timestampMs. A renamed, added or reordered key changes it, so the expected text must be kept
    // exact to the byte.
    EXPECT_EQ(s[0].payload_hash,
              sha256_hex(R"({"displayName":"Llama 3","estimatedSizeBytes":4700000000,"licenseAccepted":true,)"
                         R"("licenseFamily":"llama3","modelId":"llama3_8b","registryTag":"llama3:8b","storagePath":"",)"
                         R"("timestampMs":1717500000000})"));
    EXPECT_EQ(s[0].risk_tier, "medium");
    // Each triple is the record's index, the milestone and the bytes done. The record holds the
    // milestone reached but the real byte count: at 28% it says percentComplete 25 with
    // bytesCompleted 29.
    for (auto [i, pct, done] : {std::tuple{1, 25, 29}, {2, 50, 60}, {3, 95, 97}}) {
        EXPECT_EQ(s[i].payload_hash, sha256_hex(R"({"bytesCompleted":)" + std::to_string(done) +
                                                R"(,"modelId":"llama3_8b","percentComplete":)" + std::to_string(pct) +
                                                R"(,"timestampMs":1717500000000})"));
        EXPECT_EQ(s[i].risk_tier, "low");
    }
    // finalSizeBytes is the last completed count seen, 97, neither the total of 100 nor the
    // request's estimate. The digest comes from the earlier lines, since the line with 97 carries
    // none and must not wipe it.
    EXPECT_EQ(
        s[4].payload_hash,
        sha256_hex(R"({"displayName":"Llama 3","durationMs":0,"finalSizeBytes":97,"manifestDigest":"sha256:8eeb",)"
                   R"("modelId":"llama3_8b","registryTag":"llama3:8b","timestampMs":1717500000000})"));

    // The runtime saw the check, then the pull with the sorted compact body.
    auto reqs = fake.requests();
    // Stops here if a request is missing, because both entries are indexed below.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].path, "/api/tags");
    EXPECT_EQ(reqs[1].path, "/api/pull");
    EXPECT_EQ(reqs[1].body, R"({"name":"llama3:8b","stream":true})");
    EXPECT_EQ(reqs[1].header("Content-Type"), "application/json");
    // The entry is gone: the same model can be pulled again.
    EXPECT_TRUE(h.invoke("ai_runtime_pull_model", args_of(kPullRequest)).ok);
}

// Of the 4003 lines sent only four become events. A line is forwarded when its event would differ
// from the one before, be it in status, counts or raw text.
TEST(ModelStorePull, RepeatedLinesAreForwardedOnce) {
    std::vector<std::string> lines;
    for (int i = 0; i < 2000; ++i) lines.push_back(FakeRuntime::pull_line("pulling 8eeb", 100, 40));
    lines.push_back(FakeRuntime::pull_line("pulling 8eeb", 100, 41));
    // These lines carry no counts, so the remembered 41 of 100 fills in and each repeat equals the
    // last event. Were the counts reset instead, the manifest event would show nulls.
    for (int i = 0; i < 2000; ++i) lines.push_back(FakeRuntime::pull_line("pulling manifest"));
    lines.push_back(FakeRuntime::pull_line("success"));
    lines.push_back(FakeRuntime::pull_line("success"));  // not read: the first one ends the pull
    FakeRuntime fake;
    fake.on("POST", "/api/pull", FakeRuntime::stream_reply(lines, Framing::Chunked));
    ModelStoreHarness h(fake.endpoints());
    auto answer = h.invoke("ai_runtime_pull_model", args_of(kPullRequest));
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(h.events("ai_runtime:pull_progress"), (std::vector<json::Value>{
                                                        event("downloading", 40, 40, 100, "pulling 8eeb"),
                                                        event("downloading", 41, 41, 100, "pulling 8eeb"),
                                                        event("manifest", 41, 41, 100, "pulling manifest"),
                                                        event("success", 41, 41, 100, "success"),
                                                    }));
}

// Runs one pull for each way a stream or a reply can end, and checks the answer, the number of
// events and the first and last record.
TEST(ModelStorePull, StreamEndings) {
    struct Case {
        const char* name;
        Reply reply;
        std::string answer;  // "null" or the error object's text
        size_t events;
    };
    // Sends each piece as a chunk of its own after a short pause, so chunk borders need not match
    // line borders: a status cut into "pul" and "ling x" has to be joined before it is parsed.
    auto raw_chunks = [](std::vector<std::string> pieces, bool last = true) {
        Reply r = Reply::head(200, {{"Transfer-Encoding", "chunked"}});
        for (auto& p : pieces) r.pause(5ms).chunk(p);
        if (last) r.last_chunk();
        return r;
    };
    // In the first case the blank and non-JSON lines yield nothing, leaving three events:
    // manifest, download and success. "success " with a trailing blank is forwarded as an event
    // but does not count as success, so the end of the body makes it a drop. An unfinished last
    // line is still read when the body ends. Error lines and error statuses add no event, and
    // their text can decide the code, as "digest" does under 500.
    std::vector<Case> cases = {
        {"CRLF, blank and non-JSON lines, SUCCESS in capitals",
         raw_chunks({"{\"status\":\"pulling manifest\"}\r\n\r\n", "not json\r\n{\"status\":\"pul",
                     "ling x\",\"total\":10,\"completed\":5}\r\n", "\n{\"status\":\"SUCCESS\"}\r\n"}),
         "null", 3},
        {"success without a final line feed",
         raw_chunks({"{\"status\":\"pulling manifest\"}\n{\"status\":\"success\"}"}), "null", 2},
        {"success with a trailing blank, then the end", raw_chunks({"{\"status\":\"success \"}\n"}),
         R"({"code":"ollama_dropped","msg":"stream ended before success"})", 1},
        {"lines after success are not read", raw_chunks({"{\"status\":\"success\"}\n{\"error\":\"late\"}\n"}), "null",
         1},
        {"error line (even with other keys) ends the pull without an event",
         raw_chunks({"{\"status\":\"pulling manifest\"}\n",
                     "{\"status\":\"x\",\"total\":5,\"error\":\"pull model manifest: 404\"}\n"}),
         R"({"code":"model_not_found","msg":"pull model manifest: 404"})", 1},
        {"empty error text", raw_chunks({"{\"error\":\"\"}\n"}), R"({"code":"unknown","msg":""})", 0},
        {"body ends early", raw_chunks({"{\"status\":\"pulling manifest\"}\n"}),
         R"({"code":"ollama_dropped","msg":"stream ended before success"})", 1},
        {"404", FakeRuntime::json_reply(404, "file does not exist"),
         R"({"code":"model_not_found","msg":"registry 404: file does not exist"})", 0},
        {"429", FakeRuntime::json_reply(429, ""), R"({"code":"rate_limited","msg":"registry 429: "})", 0},
        {"500 naming a digest", FakeRuntime::json_reply(500, "bad digest"),
         R"({"code":"checksum_mismatch","msg":"ollama status 500: bad digest"})", 0},
        {"500", FakeRuntime::json_reply(500, "boom"), R"({"code":"unknown","msg":"ollama status 500: boom"})", 0},
    };
    for (auto& c : cases) {
        FakeRuntime fake;
        fake.on("POST", "/api/pull", c.reply);
        ModelStoreHarness h(fake.endpoints());
        auto answer = h.invoke("ai_runtime_pull_model", args_of(kPullRequest));
        EXPECT_EQ(answer.ok, c.answer == "null") << c.name;
        EXPECT_EQ(answer.text, c.answer) << c.name;
        EXPECT_EQ(h.events("ai_runtime:pull_progress").size(), c.events) << c.name;
        auto types = h.seal_types();
        // front() and back() need at least one record. The start is sealed even when the runtime
        // answers the pull with 404, so each start here is closed by a completed or failed record.
        ASSERT_FALSE(types.empty()) << c.name;
        EXPECT_EQ(types.front(), kStarted) << c.name;
        EXPECT_EQ(types.back(), c.answer == "null" ? kCompleted : kFailed) << c.name;
        if (c.answer != "null") {
            // The failed record carries the error's text in errorVariant.
            auto digest = h.seals().back().payload_hash;
            // No FixedClock runs in this test, and only the length is compared: a SHA-256 in hex
            // has 64 characters.
            EXPECT_EQ(digest.size(), 64u);
        }
    }
}

// Differs from the "body ends early" case above by the missing last chunk: there the body ends
// properly without a success line, here the transfer itself is broken.
TEST(ModelStorePull, DroppedConnectionIsDropped) {
    FakeRuntime fake;
    // Chunked body cut off without its last chunk: the connection just closes.
    fake.on("POST", "/api/pull",
            Reply::head(200, {{"Transfer-Encoding", "chunked"}}).chunk("{\"status\":\"pulling manifest\"}\n"));
    ModelStoreHarness h(fake.endpoints());
    auto answer = h.invoke("ai_runtime_pull_model", args_of(kPullRequest));
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.value().find("code")->as_string(), "ollama_dropped");
    // Both kinds of ending share the code ollama_dropped; the message is what tells a broken
    // transfer from a body that ended in order.
    EXPECT_NE(answer.value().find("msg")->as_string(), "stream ended before success");
    // The line that arrived before the break was still delivered to the page.
    EXPECT_EQ(h.events("ai_runtime:pull_progress").size(), 1u);
}

TEST(ModelStorePull, OverlongLineEndsThePull) {
    FakeRuntime fake;
    // The opening text adds 11 bytes to the limit's worth of letters, so the line is over the
    // limit and has no line feed.
    std::string huge = "{\"status\":\"" + std::string(ormalux::services::model_store::kMaxPullLineBytes, 'a');
    // The stall holds the connection open after the chunk. Neither a line end nor the end of the
    // body can finish the pull, which leaves the length limit to do it.
    fake.on("POST", "/api/pull", Reply::head(200, {{"Transfer-Encoding", "chunked"}}).chunk(huge).stall());
    ModelStoreHarness h(fake.endpoints());
    auto answer = h.invoke("ai_runtime_pull_model", args_of(kPullRequest));
    EXPECT_EQ(answer.text, R"({"code":"ollama_dropped","msg":"stream line longer than 1048576 bytes"})");
}

// Refusals here leave no trace: no request reaches the runtime, not even the check, and no record
// is sealed.
TEST(ModelStorePull, RefusedBeforeAnythingHappens) {
    struct Case {
        const char* name;
        std::string request;
        std::string answer;
    };
    // Swaps the first occurrence of a piece of kPullRequest. The piece must be present, since
    // replace() throws when find() comes back with npos; keep these strings in step with the
    // request.
    auto with = [](std::string from, std::string to) {
        std::string r = kPullRequest;
        r.replace(r.find(from), from.size(), to);
        return r;
    };
    std::vector<Case> cases = {
        {"model id", with("llama3_8b", "Llama"), R"({"code":"invalid_input","msg":"model_id must match [a-z0-9_]+"})"},
        {"registry tag", with("llama3:8b", "library/llama3"),
         R"({"code":"invalid_input","msg":"registry_tag contains forbidden path runes"})"},
        {"licence not accepted", with("\"licenseAccepted\":true", "\"licenseAccepted\":false"),
         R"({"code":"invalid_input","msg":"license not accepted for this model"})"},
    };
    for (const auto& c : cases) {
        FakeRuntime fake;
        ModelStoreHarness h(fake.endpoints());
        auto answer = h.invoke("ai_runtime_pull_model", args_of(c.request));
        EXPECT_FALSE(answer.ok) << c.name;
        EXPECT_EQ(answer.text, c.answer) << c.name;
        EXPECT_EQ(fake.requests().size(), 0u) << c.name;
        EXPECT_TRUE(h.seal_types().empty()) << c.name;
    }
    FakeRuntime fake;
    ModelStoreHarness h(fake.endpoints());
    // Arguments that cannot be read into the request fail with a plain JSON string, not with an
    // object holding a code and a message.
    auto missing = h.invoke("ai_runtime_pull_model", args_of(R"({"request":{"modelId":"ab"}})"));
    EXPECT_EQ(missing.value().as_string(),
              "invalid args `request` for command `ai_runtime_pull_model`: missing field `registryTag`");
}

// The check asks whether something answers at all, not whether it answers well: a closed port
// stops the pull, a status of 500 does not.
TEST(ModelStorePull, RuntimeCheck) {
    // Nothing listens there, nor can a fake another test starts take it.
    const Endpoints dead = ormalux::testing::closed_endpoints();
    ModelStoreHarness h(dead);
    auto answer = h.invoke("ai_runtime_pull_model", args_of(kPullRequest));
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.value().find("code")->as_string(), "ollama_unreachable");
    // The check comes before the start record, so an unreachable runtime leaves no started pull in
    // the records.
    EXPECT_TRUE(h.seal_types().empty());

    // An error status still passes the check.
    FakeRuntime fake;
    fake.on("GET", "/api/tags", FakeRuntime::json_reply(500, "{}"));
    ModelStoreHarness h2(fake.endpoints());
    EXPECT_TRUE(h2.invoke("ai_runtime_pull_model", args_of(kPullRequest)).ok);
    EXPECT_EQ(fake.request_count("POST", "/api/pull"), 1u);
}

// Holds one pull open in the middle of its stream, tries a second for the same model, then cancels
// the first.
TEST(ModelStorePull, CancelWhileStreamingAndDuplicateRefused) {
    FakeRuntime fake;
    // One line at 50 of 200 and then silence: the pull stays open until the cancel ends it.
    fake.on("POST", "/api/pull",
            Reply::head(200, {{"Transfer-Encoding", "chunked"}})
                .chunk(FakeRuntime::pull_line("pulling 8eeb", 200, 50))
                .stall());
    ModelStoreHarness h(fake.endpoints());
    auto pull = h.start("ai_runtime_pull_model", args_of(kPullRequest));
    // Waiting for the first event makes sure the pull is under way. Without it the second pull or
    // the cancel below could run first, and the cancel would find nothing to stop.
    ASSERT_TRUE(h.wait_events("ai_runtime:pull_progress", 1));
    // Progress reaches the page while the command has not answered yet.
    EXPECT_EQ(pull.wait_for(0ms), std::future_status::timeout);

    auto second = h.invoke("ai_runtime_pull_model", args_of(kPullRequest));
    EXPECT_EQ(second.text, R"({"code":"invalid_input","msg":"pull already in progress for this model"})");

    auto cancel = h.invoke("ai_runtime_pull_cancel", args_of(R"({"modelId":"llama3_8b"})"));
    EXPECT_TRUE(cancel.ok);
    EXPECT_EQ(cancel.text, "null");
    // Asserted before get(), which would otherwise block for as long as the pull hangs.
    ASSERT_EQ(pull.wait_for(10s), std::future_status::ready);
    auto answer = pull.get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, R"({"code":"cancelled"})");

    auto events = h.events("ai_runtime:pull_progress");
    size_t cancelling = 0;
    // Each comparison adds 0 or 1, so this counts the cancelling events; exactly one may be sent.
    for (const auto& e : events) cancelling += e.find("status")->as_string() == "cancelling";
    EXPECT_EQ(cancelling, 1u);
    // The closing event repeats the last known counts, 50 of 200 and so 25%, instead of clearing
    // them.
    EXPECT_EQ(events.back(), event("cancelling", 25, 50, 200, "cancelling"));
    // 25% reaches the first milestone, hence one progress record. The refused second pull adds
    // neither a start nor a failure.
    EXPECT_EQ(h.seal_types(), (std::vector<std::string>{kStarted, kProgress, kCancelled}));
    // Waits until as many connections have closed as were opened: a cancel must also hang up on
    // the runtime, not just answer the page.
    EXPECT_TRUE(fake.server().wait_for_closed_connections(fake.server().connections()));
}

TEST(ModelStorePull, CancelBeforeAnyLineKeepsZeroAsANumber) {
    FakeRuntime fake;
    fake.on("POST", "/api/pull", Reply::head(200, {{"Transfer-Encoding", "chunked"}}).stall());
    ModelStoreHarness h(fake.endpoints());
    auto pull = h.start("ai_runtime_pull_model", args_of(kPullRequest));
    // No event will come to wait for, so the test waits for the check and the pull request to
    // reach the fake instead.
    ASSERT_TRUE(fake.server().wait_for_requests(2));
    // The runtime accepted the pull and stays silent: only the cancel ends it.
    EXPECT_EQ(pull.wait_for(300ms), std::future_status::timeout);
    EXPECT_TRUE(h.invoke("ai_runtime_pull_cancel", args_of(R"({"modelId":"llama3_8b"})")).ok);
    ASSERT_EQ(pull.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(pull.get().text, R"({"code":"cancelled"})");
    auto events = h.events("ai_runtime:pull_progress");
    ASSERT_EQ(events.size(), 1u);
    // Compared as text to pin the exact form: with no line read, bytesCompleted is the number 0,
    // while the total and the percent are null.
    EXPECT_EQ(progress_text(events[0]), R"({"bytesCompleted":0,"bytesTotal":null,"modelId":"llama3_8b","percent":null,)"
                                        R"("rawStatus":"cancelling","status":"cancelling"})");
}

TEST(ModelStorePull, CancelAnswers) {
    FakeRuntime fake;
    ModelStoreHarness h(fake.endpoints());
    // Cancelling a model that has no pull running is a success, so a cancel that comes too late
    // does no harm.
    auto none = h.invoke("ai_runtime_pull_cancel", args_of(R"({"modelId":"nothing_running"})"));
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.text, "null");
    // An invalid id answers a JSON string holding the error's text.
    auto bad = h.invoke("ai_runtime_pull_cancel", args_of(R"({"modelId":"Llama"})"));
    ASSERT_FALSE(bad.ok);
    ASSERT_TRUE(bad.value().is_string());
    EXPECT_EQ(bad.value().as_string(), R"({"code":"invalid_input","msg":"model_id must match [a-z0-9_]+"})");
}
