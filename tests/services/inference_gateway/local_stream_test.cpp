// start_inference_stream and abort_inference_stream through the dispatcher,
// against the fake runtime: events, the closing event, abort, the watchdog and
// the seals of every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "commands/lifecycle/lifecycle_commands.h"
#include "records/json/parse.h"
#include "services/inference_gateway/abort_registry.h"
#include "services/inference_gateway/inference_audit.h"
#include "support/closed_endpoints.h"
#include "support/inference_harness.h"
#include "support/thread_state.h"
#include "util/hash.h"
#include "util/task_runtime.h"
#include "vault/vault_layout.h"

using namespace ormalux;
using namespace ormalux::testing;
using namespace std::chrono_literals;

namespace {

json::Value start_args(const std::string& base_url, const std::string& protocol = "chat",
                       const std::string& extra = "") {
    std::string text =
        R"({"request":{"model":"  alpha:7b ","baseUrl":")" + base_url + R"(","protocol":")" + protocol +
        R"(","messages":[{"role":"system","content":"be brief"},{"role":"user","content":"h\u00e9llo"}])" + extra +
        "}}";
    return json::parse(text).value();
}

std::string request_id_of(const CallResult& r) {
    auto v = json::parse(r.text);
    return v.value().find("requestId")->as_string();
}

std::vector<std::string> types(const std::vector<json::Value>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(type_of(e));
    return out;
}

int count_closing(const std::vector<json::Value>& events) {
    return static_cast<int>(std::count_if(events.begin(), events.end(), is_closing));
}

// The abort watchdog's grace as the test drives it: a wait records the grace
// it was asked for and its thread, and then spins (awake, never asleep in the
// kernel) until the test lets the grace pass. So once it has passed, the
// watchdog's first sleep in the kernel is its wait for the run's emit lock.
class ManualGrace {
public:
    ManualGrace() = default;
    ManualGrace(const ManualGrace&) = delete;
    ManualGrace& operator=(const ManualGrace&) = delete;
    ~ManualGrace() { pass(); }  // a test that ends early leaves no watchdog waiting

    services::inference_gateway::GraceWait wait() {
        return [s = state_](std::stop_token stop, std::chrono::milliseconds grace) {
            s->asked = grace.count();
            s->waiter = current_thread_id();
            while (!s->passed)
                if (stop.stop_requested())
                    return false;
                else
                    std::this_thread::yield();
            return true;
        };
    }
    // Waits until a watchdog waits its grace; the grace it asked for.
    std::chrono::milliseconds wait_until_waiting() {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (state_->waiter == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        return std::chrono::milliseconds(state_->asked.load());
    }
    void pass() { state_->passed = true; }
    // The thread of the watchdog that waits, once one does.
    const std::atomic<pid_t>& waiter() const { return state_->waiter; }

private:
    struct State {
        std::atomic<int64_t> asked{0};
        std::atomic<pid_t> waiter{0};
        std::atomic<bool> passed{false};
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();  // shared with the waits, which may outlive us
};

}  // namespace

TEST(InferenceStream, ChatAndGenerateRunToDone) {
    for (const std::string protocol : {"chat", "generate"}) {
        FakeRuntime fake;
        InferenceHarness h(fake.endpoints());
        auto answer = h.invoke("start_inference_stream", start_args(fake.base_url(), protocol));
        ASSERT_TRUE(answer.ok) << answer.text;
        const std::string id = request_id_of(answer);
        EXPECT_EQ(id.size(), 36u);
        EXPECT_EQ(id[14], '4');
        ASSERT_TRUE(h.wait_closed(id));
        h.settle();

        auto events = stream_events(h.app, id);
        ASSERT_EQ(types(events), (std::vector<std::string>{"token", "token", "done"})) << protocol;
        // Written in declared order, the tag first.
        auto texts = stream_texts(h.app, id);
        EXPECT_EQ(texts[0], R"({"type":"token","requestId":")" + id + R"(","text":"Hel"})");
        EXPECT_EQ(texts[2], R"({"type":"done","requestId":")" + id + R"(","totalTokens":42})");
        EXPECT_EQ(events[2].find("totalTokens")->as_u64(), 42u);  // the runtime's count, not the events'

        // The runtime saw the trimmed model and the protocol's body.
        auto posts = fake.server().requests();
        const auto& post = posts.back();
        EXPECT_EQ(post.path, protocol == "chat" ? "/api/chat" : "/api/generate");
        if (protocol == "chat")
            EXPECT_EQ(post.body, R"({"messages":[{"content":"be brief","role":"system"},{"content":"h)"
                                 "\xc3\xa9"
                                 R"(llo","role":"user"}],"model":"alpha:7b","options":{},"stream":true})");
        else
            EXPECT_EQ(post.body, R"({"model":"alpha:7b","options":{},"prompt":"h)"
                                 "\xc3\xa9"
                                 R"(llo","stream":true,"system":"be brief"})");

        // Seals: started, route checked, completed, each hashing its payload.
        auto lines = seals(h.dir.path());
        ASSERT_EQ(seal_types(h.dir.path()),
                  (std::vector<std::string>{"audit.inference.started", "audit.inference.route_checked",
                                            "audit.inference.completed"}));
        services::inference_gateway::StartedRecord started{
            id,
            "alpha:7b",
            protocol == "chat" ? records::InferenceProtocol::chat : records::InferenceProtocol::generate,
            2,
            true,
            5};
        started.persistence_mode = "session";
        EXPECT_EQ(lines[0].payload_hash, started_seal(started).payload_hash.value());
        EXPECT_EQ(lines[0].active_model_hash, sha256_hex("model:alpha:7b"));
        services::inference_gateway::RouteRecord route{id};
        route.loaded_model = "alpha:7b";
        route.model_match = true;
        EXPECT_EQ(lines[1].payload_hash, route_seal(route).payload_hash.value());
        EXPECT_EQ(lines[1].active_model_hash, sha256_hex("model:none"));
        EXPECT_EQ(lines[2].active_model_hash, sha256_hex("model:alpha:7b"));
        EXPECT_EQ(lines[2].risk_tier, "low");
        EXPECT_TRUE(h.app.registries().inference_streams.empty());
    }
}

TEST(InferenceStream, PayloadsAreCanonical) {
    services::inference_gateway::StartedRecord s{"r", "m", records::InferenceProtocol::chat, 0, false, 0};
    s.persistence_mode = "session";
    EXPECT_EQ(
        json::write_compact(started_payload(s)),
        R"({"message_count":0,"model":"m","options":{"num_predict":null,"stop_count":0,"temperature":null,"top_p":null},"persistence_mode":"session","pipeline_stage":"local_direct","protocol":"chat","request_id":"r","system_prompt_present":false,"user_prompt_chars":0})");
    s.temperature = 0.7f;
    s.stop = std::vector<std::string>{"a", "b"};
    EXPECT_NE(json::write_compact(started_payload(s)).find(R"("stop_count":2,"temperature":0.699999988079071)"),
              std::string::npos);
    services::inference_gateway::RouteRecord r{"r"};
    EXPECT_EQ(
        json::write_compact(route_payload(r)),
        R"({"external_allowed":false,"frontend_claimed_verified_model":null,"inference_model_match":false,"pipeline_stage":"local_direct","provider":"none","request_id":"r","route_mode":"local","verified_inference_model":null})");
    auto failed = services::inference_gateway::failed_seal(
        {"r", "m", records::InferenceProtocol::generate, 5, "http_status", "request"});
    EXPECT_EQ(failed.risk_tier, "medium");
    EXPECT_EQ(failed.approved, false);
    EXPECT_EQ(
        failed.payload_hash,
        sha256_hex(
            R"({"duration_ms":5,"error_code":"http_status","pipeline_stage":"local_direct","protocol":"generate","request_id":"r","stage":"request"})"));
}

TEST(InferenceStream, RefusedBeforeAnyEffect) {
    FakeRuntime fake;
    InferenceHarness h(fake.endpoints());
    auto blank =
        h.invoke("start_inference_stream", json::parse(R"({"request":{"model":" \u3000 ","messages":[]}})").value());
    EXPECT_FALSE(blank.ok);
    EXPECT_EQ(blank.text, R"("Model name is required to start an inference stream.")");
    auto bad = h.invoke("start_inference_stream", start_args(fake.base_url(), "stream"));
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(
        bad.text,
        R"("invalid args `request` for command `start_inference_stream`: unknown variant `stream`, expected `chat` or `generate`")");
    auto missing = h.invoke("start_inference_stream", json::parse("{}").value());
    EXPECT_EQ(
        missing.text,
        R"("invalid args `request` for command `start_inference_stream`: command start_inference_stream missing required key request")");
    h.settle();
    EXPECT_TRUE(seal_types(h.dir.path()).empty());
    EXPECT_TRUE(h.app.events().empty());
    EXPECT_EQ(fake.requests().size(), 0u);
}

TEST(InferenceStream, FailuresCloseWithOneErrorEvent) {
    struct Case {
        const char* name;
        Reply reply;
        std::string code, message;
    };
    std::vector<Case> cases = {
        {"404", FakeRuntime::json_reply(404, R"({"error":"model not found"})"), "http_status", "HTTP 404"},
        {"500", FakeRuntime::json_reply(500, R"({"error":"boom"})"), "http_status", "HTTP 500"},
        {"malformed line", FakeRuntime::stream_reply({FakeRuntime::chat_line("a"), "not json\n"}, Framing::Chunked),
         "invalid_response", "json parse: expected ident at line 1 column 2"},
        {"no done line", FakeRuntime::stream_reply({FakeRuntime::chat_line("a")}, Framing::CloseDelimited),
         "invalid_response", "stream ended before done"},
    };
    for (auto& c : cases) {
        FakeRuntime fake;
        fake.on("POST", "/api/chat", c.reply);
        InferenceHarness h(fake.endpoints());
        const std::string id = request_id_of(h.invoke("start_inference_stream", start_args(fake.base_url())));
        ASSERT_TRUE(h.wait_closed(id)) << c.name;
        h.settle();
        auto events = stream_events(h.app, id);
        ASSERT_EQ(count_closing(events), 1) << c.name;
        const auto& last = events.back();
        EXPECT_EQ(type_of(last), "error") << c.name;
        EXPECT_EQ(last.find("code")->as_string(), c.code) << c.name;
        EXPECT_EQ(last.find("message")->as_string(), c.message) << c.name;
        auto lines = seals(h.dir.path());
        ASSERT_EQ(lines.size(), 3u) << c.name;
        EXPECT_EQ(lines[2].event_type, "audit.inference.failed");
        EXPECT_EQ(lines[2].risk_tier, "medium");
        EXPECT_FALSE(lines[2].approved);
    }

    // The runtime down, and an address outside the loopback: unreachable and
    // invalid_response; the start still answers with an id.
    // Nothing listens there, nor can a fake another test starts take it.
    const Endpoints down = ormalux::testing::closed_endpoints();
    for (const auto& [base, code] : std::vector<std::pair<std::string, std::string>>{
             {down.runtime, "unreachable"}, {"http://192.0.2.1:11434", "invalid_response"}, {"", "invalid_response"}}) {
        InferenceHarness h(down);
        auto answer = h.invoke("start_inference_stream", start_args(base));
        ASSERT_TRUE(answer.ok) << base;
        const std::string id = request_id_of(answer);
        ASSERT_TRUE(h.wait_closed(id)) << base;
        auto events = stream_events(h.app, id);
        ASSERT_EQ(events.size(), 1u) << base;
        EXPECT_EQ(events[0].find("code")->as_string(), code) << base;
        EXPECT_EQ(stream_texts(h.app, id)[0].rfind(
                      R"({"type":"error","requestId":")" + id + R"(","code":")" + code + R"(","message":")", 0),
                  0u)
            << base;
        h.settle();
        auto lines = seals(h.dir.path());
        ASSERT_EQ(lines.size(), 3u);
        // The probe failed: the route record says no loaded model, no match.
        services::inference_gateway::RouteRecord route{id};
        EXPECT_EQ(lines[1].payload_hash, route_seal(route).payload_hash.value());
    }
}

TEST(InferenceStream, AbortMidStreamClosesOnce) {
    FakeRuntime fake;
    fake.on("POST", "/api/chat", FakeRuntime::stream_reply(FakeRuntime::token_lines(100), Framing::Chunked, 30ms));
    ManualGrace grace;
    InferenceHarness h(fake.endpoints(), grace.wait());
    const std::string id = request_id_of(h.invoke("start_inference_stream", start_args(fake.base_url())));
    ASSERT_TRUE(h.app.wait_for([&](const auto& all) { return stream_events(all, id).size() >= 3; }));
    auto aborted = h.invoke("abort_inference_stream", json::parse(R"({"requestId":")" + id + R"("})").value());
    const size_t seen_at_abort = stream_events(h.app, id).size();
    EXPECT_TRUE(aborted.ok);
    EXPECT_EQ(aborted.text, "null");
    ASSERT_TRUE(h.wait_closed(id));
    EXPECT_EQ(grace.wait_until_waiting(), services::inference_gateway::kAbortGrace);
    grace.pass();  // past the watchdog's grace: it must stay silent
    h.settle();    // the watchdog holds the handle until it has ended

    auto events = stream_events(h.app, id);
    ASSERT_EQ(count_closing(events), 1);
    EXPECT_EQ(type_of(events.back()), "aborted");
    EXPECT_EQ(events.back().find("reason")->as_string(), "user_requested");
    EXPECT_EQ(stream_texts(h.app, id).back(),
              R"({"type":"aborted","requestId":")" + id + R"(","reason":"user_requested"})");
    // At most the token already on its way when the abort was answered.
    const size_t tokens = events.size() - 1;
    EXPECT_LE(tokens, seen_at_abort + 1);

    auto sealed = seals(h.dir.path());
    ASSERT_EQ(seal_types(h.dir.path()),
              (std::vector<std::string>{"audit.inference.started", "audit.inference.route_checked",
                                        "audit.inference.aborted"}));
    EXPECT_EQ(sealed[2].active_model_hash, sha256_hex("model:alpha:7b"));

    // A second abort, an unknown id and a padded id do nothing.
    for (const std::string& other : {id, std::string("nope"), " " + id}) {
        auto again = h.invoke("abort_inference_stream", json::Value(json::Object{{"requestId", json::Value(other)}}));
        EXPECT_EQ(again.text, "null");
    }
    h.settle();  // a watchdog they started would hold the handle; its grace is passed
    EXPECT_EQ(stream_events(h.app, id).size(), events.size());
    EXPECT_EQ(seals(h.dir.path()).size(), 3u);
}

namespace {

// A page that stops taking events: the first token's delivery hangs until the
// test lets it go (past the watchdog's grace), and the closing event's for a
// moment, while the stream task has pieces queued.
class StallingHandle : public RecordingAppHandle {
public:
    using RecordingAppHandle::RecordingAppHandle;
    void emit_json(std::string_view event, std::string payload) override {
        if (payload.find("\"type\":\"token\"") != std::string::npos && !stalled_.exchange(true)) {
            std::unique_lock lock(stall_mu_);
            stalling_ = true;
            stall_changed_.notify_all();
            stall_changed_.wait(lock, [&] { return released_; });
        }
        if (payload.find("\"type\":\"aborted\"") != std::string::npos) std::this_thread::sleep_for(200ms);
        RecordingAppHandle::emit_json(event, std::move(payload));
    }
    // Waits until the first token's delivery hangs; false after 10 s.
    bool wait_stalling() {
        std::unique_lock lock(stall_mu_);
        return stall_changed_.wait_for(lock, 10s, [&] { return stalling_; });
    }
    void release() {
        std::lock_guard lock(stall_mu_);
        released_ = true;
        stall_changed_.notify_all();
    }

private:
    std::atomic<bool> stalled_{false};
    std::mutex stall_mu_;
    std::condition_variable stall_changed_;
    bool stalling_ = false, released_ = false;  // guarded by stall_mu_
};

// Ends the test's holds when it returns, early or not, before the dispatcher
// waits for the run's tasks.
struct ReleaseOnReturn {
    StallingHandle& page;
    ManualGrace& grace;
    ~ReleaseOnReturn() {
        grace.pass();
        page.release();
    }
};

}  // namespace

// The files of the data folder and when each was last written.
std::map<std::filesystem::path, std::filesystem::file_time_type> written(const std::filesystem::path& dir) {
    std::map<std::filesystem::path, std::filesystem::file_time_type> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[e.path()] = e.last_write_time();
    return out;
}

// The window closes at the tenth token of a slow answer: the safe shutdown
// ends the stream (closed as aborted, and sealed so) before its outcome
// seal, so that the close receipt is the last write to the data folder.
TEST(InferenceStream, TheSafeShutdownEndsARunningStreamBeforeItsLastSeal) {
    FakeRuntime fake;
    fake.on("POST", "/api/chat", FakeRuntime::stream_reply(FakeRuntime::token_lines(400), Framing::Chunked, 30ms));
    InferenceHarness h(fake.endpoints());
    const std::string id = request_id_of(h.invoke("start_inference_stream", start_args(fake.base_url())));
    ASSERT_TRUE(h.app.wait_for([&](const auto& all) { return stream_events(all, id).size() >= 10; }));

    auto started = std::chrono::steady_clock::now();
    services::lifecycle::run_shutdown_cascade(
        h.app, commands::lifecycle::product_seams(h.app.registries(), fake.endpoints()), {});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    auto events = stream_events(h.app, id);
    ASSERT_EQ(count_closing(events), 1);
    EXPECT_EQ(type_of(events.back()), "aborted");
    auto types = seal_types(h.dir.path());
    ASSERT_GE(types.size(), 2u);
    EXPECT_EQ(types.back(), "audit.lifecycle.shutdown_clean");
    EXPECT_NE(std::find(types.begin(), types.end(), "audit.inference.aborted"), types.end());

    const auto receipt = vault::hot_file(h.dir.path(), vault::kCloseReceipt, vault::today_key());
    auto before = written(h.dir.path());
    ASSERT_TRUE(before.count(receipt));
    // Once every task has ended, nothing is left that could write.
    ASSERT_TRUE(TaskRuntime::shared().wait_idle(10s));
    EXPECT_EQ(written(h.dir.path()), before) << "nothing is written after the close receipt";
    for (const auto& [path, at] : before) EXPECT_LE(at, before[receipt]) << path;
}

TEST(InferenceStream, WatchdogClosesAStalledRunAndNothingFollows) {
    FakeRuntime fake;
    fake.on("POST", "/api/chat", FakeRuntime::stream_reply(FakeRuntime::token_lines(60), Framing::Chunked, 50ms));
    TempDir dir;
    StallingHandle app(dir.path());
    ManualGrace grace;
    bridge::Dispatcher d(app);
    ReleaseOnReturn release_on_return{app, grace};
    commands::inference::register_inference_commands(d, fake.endpoints(), grace.wait());

    const std::string id = request_id_of(call(d, "start_inference_stream", start_args(fake.base_url())));
    ASSERT_TRUE(app.wait_stalling());
    call(d, "abort_inference_stream", json::Value(json::Object{{"requestId", json::Value(id)}}));
    // The watchdog waits the product's grace, and nothing closes the run meanwhile.
    EXPECT_EQ(grace.wait_until_waiting(), services::inference_gateway::kAbortGrace);
    EXPECT_EQ(count_closing(stream_events(app, id)), 0);
    // The grace passes while the page still hangs: the watchdog claims the run
    // and waits for the emit lock, which the hanging delivery holds; then the
    // page takes events again.
    grace.pass();
    ASSERT_TRUE(wait_until_blocked(grace.waiter()));
    app.release();
    ASSERT_TRUE(app.wait_for([&](const auto& all) { return count_closing(stream_events(all, id)) > 0; }, 10s));
    ASSERT_TRUE(d.wait_idle(10s));  // the stream task has wound down

    auto events = stream_events(app, id);
    EXPECT_EQ(types(events), (std::vector<std::string>{"token", "aborted"}));
    EXPECT_EQ(events.back().find("reason")->as_string(), "forced_drop");

    auto sealed = seals(dir.path());
    ASSERT_EQ(seal_types(dir.path()),
              (std::vector<std::string>{"audit.inference.started", "audit.inference.route_checked",
                                        "audit.inference.aborted"}));
    // The forced close records the run's own model, and as its count the
    // tokens that reached the page, not the pieces received after the close.
    EXPECT_EQ(sealed[2].active_model_hash, sha256_hex("model:alpha:7b"));
    std::optional<uint64_t> duration;
    for (uint64_t ms = 0; ms <= 30000 && !duration; ++ms) {
        services::inference_gateway::AbortedRecord r{id, "alpha:7b", records::InferenceProtocol::chat,
                                                     ms, 1,          "forced_drop"};
        if (services::inference_gateway::aborted_seal(r).payload_hash == sealed[2].payload_hash) duration = ms;
    }
    EXPECT_TRUE(duration.has_value()) << "the aborted record does not count exactly the one emitted token";
    EXPECT_TRUE(app.registries().inference_streams.empty());
}

TEST(InferenceStream, RouteRecordFollowsTheLoadedModel) {
    struct Case {
        Reply ps;
        std::optional<std::string> loaded;
        bool match;
    };
    std::vector<Case> cases = {
        {FakeRuntime::json_reply(200, FakeRuntime::ps_body({"beta:7b", "alpha:7b"})), "alpha:7b", true},
        {FakeRuntime::json_reply(200, FakeRuntime::ps_body({"beta:7b"})), "beta:7b", false},
        {FakeRuntime::json_reply(200, FakeRuntime::ps_body({})), std::nullopt, false},
        {FakeRuntime::json_reply(500, "{}"), std::nullopt, false},
    };
    for (auto& c : cases) {
        FakeRuntime fake;
        fake.on("GET", "/api/ps", c.ps);
        InferenceHarness h(fake.endpoints());
        const std::string id =
            request_id_of(h.invoke("start_inference_stream",
                                   start_args(fake.base_url(), "chat",
                                              R"(,"verifiedInferenceModel":"claimed","persistenceMode":"ephemeral")")));
        ASSERT_TRUE(h.wait_closed(id));
        h.settle();
        auto lines = seals(h.dir.path());
        ASSERT_GE(lines.size(), 2u);
        services::inference_gateway::RouteRecord route{id};
        route.claimed_verified_model = "claimed";
        route.loaded_model = c.loaded;
        route.model_match = c.match;
        EXPECT_EQ(lines[1].payload_hash, route_seal(route).payload_hash.value());
        EXPECT_EQ(type_of(stream_events(h.app, id).back()), "done");
    }
}
