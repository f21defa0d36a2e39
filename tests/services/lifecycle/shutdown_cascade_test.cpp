// The safe-shutdown cascade: stage events, outcomes, seals and the close
// receipt, against a scripted sidecar child.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "bridge/dispatcher.h"
#include "commands/lifecycle/lifecycle_commands.h"
#include "fakes/fake_runtime.h"
#include "records/json/parse.h"
#include "records/json/writer.h"
#include "services/host_registries.h"
#include "services/lifecycle/close_request.h"
#include "services/lifecycle/shutdown_cascade.h"
#include "services/privacy_filter_sidecar/registry.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "util/hash.h"
#include "vault/vault_layout.h"

namespace {

using namespace ormalux;
using namespace ormalux::commands::lifecycle;
using namespace ormalux::services::lifecycle;
using namespace std::chrono_literals;
using Events = std::vector<std::pair<std::string, std::string>>;

// What the scripted sidecar does.
enum class ExitsOn { request, terminate, tree_kill, never };

// The defaults describe a stubborn child that never exits and whose exit check works, so each test
// case names only the fields in which it differs.
struct Script {
    ExitsOn exits_on = ExitsOn::never;
    bool group_survives = false;       // something of its group lives on after it exited
    // Wins over everything else the script says: the check reports failure even for a child that
    // has already exited.
    bool check_fails_at_once = false;  // the exit check fails from the start
    bool check_fails_after_terminate = false;
    bool gone_before_take = false;  // the record leaves the registry during the request
};

// Kept outside the child because the cascade owns and destroys the child before the test gets to
// its assertions. It must be reset between runs, since nothing here clears a flag once it is set.
struct Log {
    bool exited = false;
    bool terminated = false;
    bool tree_killed = false;
    bool released = false;
    std::optional<uint16_t> request_port;
};

// Stands in for a real process. Exits happen instantly inside the call that causes them, so a
// scripted outcome depends on which stage acts and not on timing.
class ScriptedChild final : public SidecarChild {
public:
    // The script is copied but the log is held by reference, so the log must outlive the child.
    ScriptedChild(const Script& s, Log& log) : s_(s), log_(log) {}
    // Destruction is the only sign of release. The flag stays false when the child was never
    // handed out, and also when the cascade still holds it.
    ~ScriptedChild() override { log_.released = true; }
    ExitCheck try_wait() override {
        // Failure is tested before the exit state. With check_fails_after_terminate the child
        // reports running through the waiting stage and starts failing only once terminate() has
        // been called.
        if (s_.check_fails_at_once || (s_.check_fails_after_terminate && log_.terminated)) return ExitCheck::failed;
        return log_.exited ? ExitCheck::exited : ExitCheck::running;
    }
    // The call is logged even when the script ignores it, so a test can tell "was not terminated"
    // from "was terminated and survived".
    void terminate() override {
        log_.terminated = true;
        if (s_.exits_on == ExitsOn::terminate) log_.exited = true;
    }
    void kill_tree() override {
        log_.tree_killed = true;
        if (s_.exits_on == ExitsOn::tree_kill) log_.exited = true;
    }
    // Returns at once without sleeping. Nothing can change during the wait, because terminate()
    // and kill_tree() have already set the exit state.
    void wait_for_end(std::chrono::milliseconds) override {}
    // Can disagree with try_wait() on purpose: with exits_on terminate and group_survives,
    // try_wait() says exited while this still says alive, and the expected outcome is leaked
    // instead of forced.
    bool still_alive() override { return !log_.exited || s_.group_survives; }

private:
    Script s_;
    Log& log_;
};

// Stubborn children make the cascade run into these limits, so they are kept to milliseconds.
// Waiting 150 ms at a 5 ms interval still leaves room for about 30 exit checks.
const ShutdownTimings kFast{.cooperative_limit = 50ms,
                            .await_clean = 150ms,
                            .forced_kill_wait = 80ms,
                            .poll_interval = 5ms,
                            .tree_kill_settle = 5ms,
                            .tree_kill_wait = 20ms};

// Builds a summary whose counts agree with its entries. For a:1b true and b:7b false it gives
// attempted 2, unloaded 1, failed 1. The error is set only on failures, and a success shows up as
// "error":null in the payload.
services::ai_runtime::LocalUnloadSummary models(std::vector<std::pair<std::string, bool>> results) {
    services::ai_runtime::LocalUnloadSummary s;
    for (auto& [model, ok] : results) {
        services::ai_runtime::UnloadModelResult r{model, ok};
        if (!ok) r.error = "unload failed";
        s.per_model.push_back(std::move(r));
        s.attempted_count++;
        (ok ? s.unloaded_count : s.failed_count)++;
    }
    return s;
}

class Cascade : public ::testing::Test {
protected:
    // Builds the cascade's outside world from one script. An empty sidecar means none is running,
    // and an empty unload function leads to a skipped unload stage. The closures copy the script
    // but write to the fixture's log through this, so they must not outlive the fixture.
    ShutdownSeams seams(const std::optional<Script>& sidecar,
                        std::function<services::ai_runtime::LocalUnloadSummary()> unload = {}) {
        ShutdownSeams s;
        s.unload_models = std::move(unload);
        s.snapshot_sidecar = [sidecar]() -> std::optional<SidecarSnapshot> {
            if (!sidecar) return std::nullopt;
            return SidecarSnapshot{4242, 53123};
        };
        // Reads the script without checking that there is one. That holds only as long as the
        // cascade sends no request after an empty snapshot; the same goes for take_sidecar below.
        s.request_shutdown = [this, sidecar](uint16_t port, std::chrono::milliseconds limit) {
            EXPECT_EQ(limit, kFast.cooperative_limit);
            log_.request_port = port;
            if (sidecar->exits_on == ExitsOn::request) log_.exited = true;
        };
        s.take_sidecar = [this, sidecar]() -> std::unique_ptr<SidecarChild> {
            // An empty pointer means that someone else has removed the record. The cascade is then
            // expected to end as clean right after the "1-cooperative" starting event, with no
            // result event for that stage.
            if (sidecar->gone_before_take) return nullptr;
            return std::make_unique<ScriptedChild>(*sidecar, log_);
        };
        return s;
    }

    // Reads the audit chain under the fixture's own directory, so it serves only tests that run
    // the cascade with app_. Each line must be a complete JSON value. A missing file gives an
    // empty vector, which the callers' size checks catch.
    std::vector<json::Value> chain() const {
        std::ifstream in(vault::hot_file(tmp_.path(), vault::kAuditChain, vault::today_key()));
        std::vector<json::Value> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(*json::parse(line));
        return lines;
    }

    // Opened as binary so that the bytes arrive unchanged, because the caller compares a prefix of
    // exact length. A missing file gives an empty string.
    std::string receipt() const {
        std::ifstream in(vault::hot_file(tmp_.path(), vault::kCloseReceipt, vault::today_key()), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Must stay declared before app_, which takes its path during construction.
    ormalux::testing::TempDir tmp_;
    ormalux::testing::RecordingAppHandle app_{tmp_.path()};
    Log log_;
};

Events unload_skipped() { return {{"0-ollama-unload", "starting"}, {"0-ollama-unload", "skipped"}}; }

// Takes the base by value, so the shared prefixes below can be extended again and again without
// being changed.
Events with(Events base, Events more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// Runs each way a sidecar can end and checks the outcome, the exact event order and which kill
// steps were used. The expected lists grow from one another: 3 events up to the wait, 5 up to
// termination, 7 up to the tree kill. A child that survives everything thus gives 2 unload events,
// those 7 and a final leaked, 10 in all.
TEST_F(Cascade, SidecarOutcomes) {
    // The "ok" of the cooperative stage means only that the request was made. It also appears for
    // children that go on running, and the await stage decides whether they really left.
    const Events cooperative = {{"1-cooperative", "starting"}, {"1-cooperative", "ok"}, {"2-await-clean", "starting"}};
    const Events timeout = with(cooperative, {{"2-await-clean", "timeout"}, {"3-forced-kill", "starting"}});
    const Events tree = with(timeout, {{"3-forced-kill", "timeout"}, {"4-tree-kill", "starting"}});
    struct Case {
        const char* name;
        std::optional<Script> sidecar;
        ShutdownOutcome outcome;
        Events events;
        bool terminated, tree_killed;
    } cases[] = {
        {"no sidecar", std::nullopt, ShutdownOutcome::clean, {}, false, false},
        {"leaves when asked", Script{.exits_on = ExitsOn::request}, ShutdownOutcome::clean,
         with(cooperative, {{"2-await-clean", "ok"}}), false, false},
        {"gone from the registry during the request",
         Script{.gone_before_take = true},
         ShutdownOutcome::clean,
         {{"1-cooperative", "starting"}},
         false,
         false},
        {"dies on termination", Script{.exits_on = ExitsOn::terminate}, ShutdownOutcome::forced,
         with(timeout, {{"3-forced-kill", "ok"}}), true, false},
        {"dies on termination, its group lives on", Script{.exits_on = ExitsOn::terminate, .group_survives = true},
         ShutdownOutcome::leaked, with(timeout, {{"3-forced-kill", "leaked"}}), true, false},
        {"dies with its tree", Script{.exits_on = ExitsOn::tree_kill}, ShutdownOutcome::forced,
         with(tree, {{"4-tree-kill", "ok"}}), true, true},
        {"survives everything", Script{.exits_on = ExitsOn::never}, ShutdownOutcome::leaked,
         with(tree, {{"4-tree-kill", "leaked"}}), true, true},
        {"exit check fails while waiting", Script{.check_fails_at_once = true}, ShutdownOutcome::cascade_error,
         cooperative, false, false},
        {"exit check fails after termination", Script{.check_fails_after_terminate = true},
         ShutdownOutcome::cascade_error, timeout, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory and app for each case, because events and audit lines would otherwise
        // pile up across the table.
        ormalux::testing::TempDir dir;
        ormalux::testing::RecordingAppHandle app(dir.path());
        // The seams write to the fixture's log, which the new app does not replace, so flags from
        // the previous case have to be cleared here.
        log_ = {};
        ShutdownOutcome got = run_shutdown_cascade(app, seams(c.sidecar), kFast);
        EXPECT_EQ(outcome_word(got), outcome_word(c.outcome));
        Events events;
        for (const auto& e : app.events())
            events.emplace_back(e.payload.find("stage")->as_string(), e.payload.find("status")->as_string());
        EXPECT_EQ(events, with(unload_skipped(), c.events));
        EXPECT_EQ(log_.terminated, c.terminated);
        EXPECT_EQ(log_.tree_killed, c.tree_killed);
        // Without a sidecar there is no script to read, and no request or release to expect.
        if (c.sidecar) {
            EXPECT_EQ(log_.request_port, std::optional<uint16_t>(53123));
            // The child must be destroyed by the time the cascade returns, whatever the outcome,
            // unless it was never handed over.
            EXPECT_EQ(log_.released, !c.sidecar->gone_before_take);
        }
    }
}

TEST_F(Cascade, OutcomeSealsAndTheirRisk) {
    struct Case {
        ShutdownOutcome o;
        const char* event;
        const char* risk;
    } cases[] = {{ShutdownOutcome::clean, "audit.lifecycle.shutdown_clean", "low"},
                 {ShutdownOutcome::forced, "audit.lifecycle.shutdown_forced", "low"},
                 {ShutdownOutcome::leaked, "audit.lifecycle.shutdown_leaked", "high"},
                 {ShutdownOutcome::cascade_error, "audit.lifecycle.shutdown_cascade_error", "medium"}};
    for (const Case& c : cases) {
        EXPECT_EQ(outcome_event_type(c.o), c.event);
        EXPECT_EQ(outcome_risk(c.o), c.risk);
    }
    // One of them end to end: sealed with the hash of its own name, then the receipt.
    ASSERT_EQ(run_shutdown_cascade(app_, seams(Script{.exits_on = ExitsOn::terminate}), kFast),
              ShutdownOutcome::forced);
    auto lines = chain();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].find("eventType")->as_string(), "audit.lifecycle.shutdown_forced");
    EXPECT_EQ(lines[1].find("payloadHash")->as_string(), sha256_hex("audit.lifecycle.shutdown_forced"));
    EXPECT_EQ(lines[1].find("riskTier")->as_string(), "low");
    EXPECT_TRUE(lines[1].find("approved")->as_bool());
}

// Checks the unload stage alone, with no sidecar. A task that throws is treated like one that
// found nothing, and one failed model gives "partial" with a medium risk.
TEST_F(Cascade, ModelUnloadStage) {
    struct Case {
        const char* name;
        std::function<services::ai_runtime::LocalUnloadSummary()> unload;
        const char* status;
        const char* event;
        const char* risk;
        // The exact text that gets hashed, with keys in alphabetical order. A change in key order
        // or spacing would change the hash and break the comparison.
        std::string payload;
    } cases[] = {
        {"nothing loaded", [] { return models({}); }, "skipped", "audit.lifecycle.local_model_skipped", "low",
         R"({"attempted_count":0,"failed_count":0,"per_model":[],"unloaded_count":0})"},
        {"the unload task fails",
         []() -> services::ai_runtime::LocalUnloadSummary { throw std::runtime_error("down"); }, "skipped",
         "audit.lifecycle.local_model_skipped", "low",
         R"({"attempted_count":0,"failed_count":0,"per_model":[],"unloaded_count":0})"},
        {"one of two fails",
         [] {
             return models({{"a:1b", true}, {"b:7b", false}});
         },
         "partial", "audit.lifecycle.local_model_failed", "medium",
         R"({"attempted_count":2,"failed_count":1,"per_model":[{"error":null,"model":"a:1b","success":true},)"
         R"({"error":"unload failed","model":"b:7b","success":false}],"unloaded_count":1})"},
        {"all unloaded",
         [] {
             return models({{"a:1b", true}});
         },
         "ok", "audit.lifecycle.local_model_unloaded", "low",
         R"({"attempted_count":1,"failed_count":0,"per_model":[{"error":null,"model":"a:1b","success":true}],"unloaded_count":1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ormalux::testing::TempDir dir;
        ormalux::testing::RecordingAppHandle app(dir.path());
        // The outcome stays clean even when a model fails to unload; that failure shows only in
        // the stage status and its seal.
        EXPECT_EQ(run_shutdown_cascade(app, seams(std::nullopt, c.unload), kFast), ShutdownOutcome::clean);
        auto events = app.events();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1].payload.find("status")->as_string(), c.status);
        std::ifstream in(vault::hot_file(dir.path(), vault::kAuditChain, vault::today_key()));
        std::string first;
        std::getline(in, first);
        auto line = *json::parse(first);
        EXPECT_EQ(line.find("eventType")->as_string(), c.event);
        EXPECT_EQ(line.find("riskTier")->as_string(), c.risk);
        EXPECT_EQ(line.find("payloadHash")->as_string(), sha256_hex(c.payload));
        // Runs the unload function a second time to get the summary and checks its text directly,
        // so a mismatch shows readable JSON and not just two different hashes. The catch turns a
        // throw into an empty summary, which matches the payload expected for a failed task.
        EXPECT_EQ(unload_payload_text(c.unload ? ([&] {
                      try {
                          return c.unload();
                      } catch (...) {
                          return services::ai_runtime::LocalUnloadSummary{};
                      }
                  }())
                                               : services::ai_runtime::LocalUnloadSummary{}),
                  c.payload);
    }
}

TEST_F(Cascade, CloseReceiptHoldsTheOutcomeSeal) {
    run_shutdown_cascade(app_, seams(std::nullopt), kFast);
    auto lines = chain();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].find("eventType")->as_string(), "audit.lifecycle.shutdown_clean");
    std::string r = receipt();
    // 64 hex digits of the seal hash plus the separator make 65 characters. This ties the receipt
    // to the outcome seal, the last line of the chain.
    EXPECT_EQ(r.substr(0, 65), lines[1].find("sealHash")->as_string() + "|");
}

TEST_F(Cascade, StageEventPayloadKeepsStageThenStatus) {
    run_shutdown_cascade(app_, seams(std::nullopt), kFast);
    // Compares the raw text, because looking up keys in the parsed payload would not reveal their
    // order.
    EXPECT_EQ(app_.events()[0].text, R"({"stage":"0-ollama-unload","status":"starting"})");
}

// The second call must give the same answer without building seams or emitting events again.
TEST(ShutdownCommand, RunsOncePerProcess) {
    ormalux::testing::TempDir dir;
    ormalux::testing::RecordingAppHandle app(dir.path());
    bridge::Dispatcher d(app);
    int cascades = 0;
    register_lifecycle_commands(
        d,
        [&](services::HostRegistries&) {
            ++cascades;
            // Empty seams are enough here: the run is expected to skip the unload, find no sidecar
            // and end clean.
            return ShutdownSeams{};
        },
        kFast);
    // Turns the callback into a blocking call. The promise lives on this stack frame, and get()
    // keeps the frame alive until the answer has been set.
    auto call = [&] {
        std::promise<std::string> answer;
        d.invoke("app_shutdown_safely", json::Value(json::Object{}),
                 [&](const bridge::Answer& a) { answer.set_value(a.text()); });
        return answer.get_future().get();
    };
    EXPECT_EQ(call(), "\"clean\"");
    // The answer may arrive before the dispatcher has finished its work, so the events are counted
    // only once it is idle.
    ASSERT_TRUE(d.wait_idle(5s));
    size_t events_after_first = app.events().size();
    EXPECT_EQ(events_after_first, 2u);
    EXPECT_EQ(call(), "\"clean\"");
    ASSERT_TRUE(d.wait_idle(5s));
    EXPECT_EQ(app.events().size(), events_after_first);
    EXPECT_EQ(cascades, 1);
}

TEST(ShutdownCommand, ProductSeamsCloseTheSidecarRegistry) {
    services::HostRegistries r;
    ShutdownSeams s = product_seams(r, Endpoints{});
    // Taking the snapshot finds no sidecar, and afterwards the registry must refuse new starts. A
    // sidecar started later would be one the cascade had not seen.
    EXPECT_FALSE(s.snapshot_sidecar());
    EXPECT_TRUE(r.sidecar.starts_refused());
}

TEST(ShutdownCommand, ProductSeamsUnloadTheRuntimesModels) {
    ormalux::testing::FakeRuntime runtime;
    runtime.on("GET", "/api/ps",
               ormalux::testing::FakeRuntime::json_reply(
                   200, ormalux::testing::FakeRuntime::ps_body({"alpha:7b", "beta:2b"})));
    ormalux::testing::TempDir dir;
    ormalux::testing::RecordingAppHandle app(dir.path());
    EXPECT_EQ(run_shutdown_cascade(app, product_seams(app.registries(), runtime.endpoints()), kFast),
              ShutdownOutcome::clean);
    auto events = app.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].text, R"({"stage":"0-ollama-unload","status":"ok"})");
    // One request for each model that /api/ps listed, so two models give two requests.
    EXPECT_EQ(runtime.request_count("POST", "/api/generate"), 2u);
    std::ifstream in(vault::hot_file(dir.path(), vault::kAuditChain, vault::today_key()));
    std::string first;
    std::getline(in, first);
    auto line = *json::parse(first);
    EXPECT_EQ(line.find("eventType")->as_string(), "audit.lifecycle.local_model_unloaded");
    EXPECT_EQ(line.find("payloadHash")->as_string(),
              sha256_hex(R"({"attempted_count":2,"failed_count":0,"per_model":[{"error":null,"model":"alpha:7b",)"
                         R"("success":true},{"error":null,"model":"beta:2b","success":true}],"unloaded_count":2})"));
}

// A true result means this close is held back and announced. Later requests get false and emit
// nothing, so the window can then close.
TEST(CloseRequest, OnlyTheFirstIsCancelledAndAnnounced) {
    ormalux::testing::TempDir dir;
    ormalux::testing::RecordingAppHandle app(dir.path());
    CloseRequestGate gate;
    EXPECT_TRUE(gate.intercept(app));
    EXPECT_FALSE(gate.intercept(app));
    EXPECT_FALSE(gate.intercept(app));
    auto events = app.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "orma://shutdown-started");
    EXPECT_TRUE(events[0].payload.is_null());
}

}  // namespace
