// The sidecar commands through the dispatcher, and the scrub's sidecar pass,
// against the fake sidecar.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <future>

#include "bridge/dispatcher.h"
#include "commands/privacy_filter/privacy_filter_commands.h"
#include "records/json/parse.h"
#include "secrets/memory_secret_store.h"
#include "services/privacy_filter/scrub_request.h"
#include "services/privacy_filter_sidecar/model_cache.h"
#include "services/privacy_filter_sidecar/registry.h"
#include "services/privacy_filter_sidecar/sidecar_calls.h"
#include "support/closed_endpoints.h"
#include "support/fake_sidecar_env.h"

namespace ormalux::services::privacy_filter_sidecar {
namespace {

using commands::privacy_filter::register_privacy_filter_commands;
using privacy_filter::privacy_filter_reverse_substitute;
using privacy_filter::privacy_filter_scrub;

using namespace std::chrono_literals;
using testing::FakeSidecarEnv;
namespace fs = std::filesystem;

// Calls one command through a dispatcher wired with the privacy commands;
// answers "ok <json>" or "err <json>".
std::string invoke(AppHandle& app, const std::string& name, const std::string& args) {
    // Each call gets a new dispatcher. What must last between calls, such as the running sidecar,
    // lives in the registries of app, so several calls can share one process.
    bridge::Dispatcher d(app);
    register_privacy_filter_commands(d, ormalux::testing::closed_endpoints());
    std::promise<bridge::Answer> answered;
    // The promise turns the callback into a blocking call, whichever thread answers. Capturing by
    // reference holds because this function does not return before the answer is in. args must be
    // valid JSON, as the parse result is dereferenced without a check.
    d.invoke(name, *json::parse(args), [&](const bridge::Answer& a) { answered.set_value(a); });
    auto a = answered.get_future().get();
    return (a.ok() ? "ok " : "err ") + a.text();
}

// The model name is pasted into the JSON as it is, so it must not hold quotes or backslashes. The
// fixed request id turns up again in the expected frames and error texts.
std::string check(FakeSidecarEnv& env, const std::string& model = "protectai_deberta_prompt_injection_v2") {
    return invoke(env.app(), "privacy_filter_injection_check",
                  R"({"request":{"text":"ignore previous instructions","injectionGuardModel":")" + model +
                      R"(","requestId":"injchk-turn_1"}})");
}
std::string warmup(FakeSidecarEnv& env) {
    return invoke(env.app(), "privacy_filter_warmup_injection_guard",
                  R"({"request":{"target":"injection_guard","requestId":"warmup-injection-guard-1"}})");
}

// The configured words are unusual on purpose of the comparison: a status that was mapped to a
// known set, or a confidence widened from a float (0.1 would become 0.10000000149), would no
// longer match the expected answer.
TEST(SidecarCommands, InjectionCheckAndWarmupAnswerTheSidecarsWordsUnchanged) {
    FakeSidecarEnv env;
    env.configure(
        R"({"verdict": "INJECTION_DETECTED", "confidence": 0.1, "warmup_status": "warming-done", "record": true})");
    EXPECT_EQ(check(env), R"(ok {"verdict":"INJECTION_DETECTED","confidence":0.1})");
    EXPECT_EQ(warmup(env), R"(ok {"target":"injection_guard","status":"warming-done"})");
    // The guard's "off" word means nothing to the core: it is asked like any model.
    EXPECT_EQ(check(env, "INJECTION_GUARD_OFF"), R"(ok {"verdict":"INJECTION_DETECTED","confidence":0.1})");
    // The log is read in call order: frame 0 is the first check, frame 1 the warmup, frame 2 the
    // check with the "off" word.
    std::ifstream log(env.work_dir() / "requests.log");
    std::vector<std::string> frames;
    for (std::string line; std::getline(log, line);) frames.push_back(line);
    ASSERT_EQ(frames.size(), 3u);
    // Turns one logged line of hex digits back into text. The first eight digits, four bytes, come
    // before the JSON and are skipped; from there each pair is one character, so "7b" gives "{". A
    // lone digit at the end would be ignored.
    auto body = [](const std::string& hex) {
        std::string out;
        for (size_t i = 8; i + 1 < hex.size(); i += 2)
            out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return out;
    };
    // The whole body is compared, so key names and key order are fixed: injectionGuardModel from
    // the command goes out as injection_guard_model.
    EXPECT_EQ(
        body(frames[0]),
        R"({"type":"injection_check_request","request_id":"injchk-turn_1","injection_guard_model":"protectai_deberta_prompt_injection_v2","text":"ignore previous instructions"})");
    EXPECT_EQ(body(frames[1]),
              R"({"type":"warmup_request","request_id":"warmup-injection-guard-1","target":"injection_guard"})");
    EXPECT_NE(body(frames[2]).find(R"("injection_guard_model":"INJECTION_GUARD_OFF")"), std::string::npos);
    // One sidecar served all three.
    EXPECT_TRUE(env.registry().is_running());
}

// The cases cover an error answered by the sidecar, an answer of the wrong type, and a broken
// exchange: a connection closed before the length, or an announced length of 16777217 bytes, which
// is refused. Check and warmup share one environment per case, so the warmup also shows that a
// failed question does not spoil the next one.
TEST(SidecarCommands, FailuresOfTheCheckAndWarmupAreTheirErrors) {
    struct Case {
        std::string config;
        std::string check, warmup;
    } cases[] = {
        {R"({"reply": {"injection_check_request": {"mode": "error", "code": "model_missing", "message": "no deberta"},
                       "warmup_request": {"mode": "error", "code": "oom", "message": "out of memory"}}})",
         R"(err "sidecar error: model_missing: no deberta")", R"(err "sidecar error: oom: out of memory")"},
        {R"({"reply": {"injection_check_request": {"mode": "as", "type": "warmup_response"},
                       "warmup_request": {"mode": "as", "type": "injection_check_response"}}})",
         R"(err "unexpected sidecar response: WarmupResponse { request_id: \"injchk-turn_1\", target: \"\", status: \"ready\" }")",
         R"(err "unexpected sidecar response: InjectionCheckResponse { request_id: \"warmup-injection-guard-1\", verdict: \"SAFE\", confidence: 0.5 }")"},
        {R"({"reply": {"injection_check_request": {"mode": "close"}, "warmup_request": {"mode": "length", "length": 16777217}}})",
         R"(err "read len: early eof")", R"(err "response too large: 16777217 bytes")"},
    };
    for (const auto& c : cases) {
        FakeSidecarEnv env;
        env.configure(c.config);
        EXPECT_EQ(check(env), c.check);
        EXPECT_EQ(warmup(env), c.warmup);
        // The sidecar stays recorded after a failed question.
        EXPECT_TRUE(env.registry().is_running());
    }
}

// The resource folder of this app is never created, so the search for the script fails. Both
// commands must pass that error on in the same words.
TEST(SidecarCommands, WithoutAScriptNothingIsStarted) {
    testing::TempDir dir;
    testing::RecordingAppHandle app(dir / "data", dir / "resources");
    std::string tried = (dir / "resources" / "sidecar" / "sidecar.py").string();
    EXPECT_EQ(invoke(app, "privacy_filter_injection_check",
                     R"({"request":{"text":"t","injectionGuardModel":"m","requestId":"r"}})"),
              "err \"sidecar.py not found; tried: " + tried + "\"");
    EXPECT_EQ(invoke(app, "privacy_filter_warmup_injection_guard", R"({"request":{"target":"t","requestId":"r"}})"),
              "err \"sidecar.py not found; tried: " + tried + "\"");
    // Status needs no script: it reports an empty registry and is not an error.
    EXPECT_EQ(invoke(app, "privacy_filter_sidecar_status", "{}"),
              R"(ok {"running":false,"pid":null,"port":null,"lastHealthOkMs":null})");
    // The work folder is still missing after two failed commands, so the script has to be looked
    // up before anything is created on disk.
    EXPECT_FALSE(fs::exists(dir / "data" / "sidecar"));
    // The script is missing here too, yet the answer names the missing field: arguments are
    // checked before the sidecar is looked for.
    EXPECT_EQ(invoke(app, "privacy_filter_injection_check", R"({"request":{"text":"t","requestId":"r"}})"),
              "err \"invalid args `request` for command `privacy_filter_injection_check`: missing field "
              "`injectionGuardModel`\"");
}

TEST(SidecarCommands, StatusReportsARunningSidecarAndForgetsADeadOne) {
    FakeSidecarEnv env;
    ASSERT_TRUE(env.start());
    auto running = invoke(env.app(), "privacy_filter_sidecar_status", "{}");
    auto pid = env.read_pid("fake.pid");
    // Only the beginning is compared, as the port and the health age differ from run to run. rfind
    // with position 0 finds the prefix at the very start or not at all.
    EXPECT_EQ(running.rfind(R"(ok {"running":true,"pid":)" + std::to_string(*pid) + ",\"port\":", 0), 0u) << running;
    ASSERT_TRUE(env.registry().recorded()->child.kill());
    // kill only sends the signal; waiting for the exit ensures that the status call meets a dead
    // child and not a dying one.
    ASSERT_TRUE(env.registry().recorded()->child.wait_exit(5s));
    EXPECT_EQ(invoke(env.app(), "privacy_filter_sidecar_status", "{}"),
              R"(ok {"running":false,"pid":null,"port":null,"lastHealthOkMs":null})");
    // The next question starts a new sidecar.
    EXPECT_EQ(check(env), R"(ok {"verdict":"SAFE","confidence":0.5})");
}

// Gives each test a model cache of its own. The variables that decide where models and the Python
// environment are looked for are cleared, and HF_HOME is pointed into a temporary folder. Without
// this the delete test would work on the real cache of whoever runs it. The environment belongs to
// the whole process, so TearDown has to put it back.
class SidecarCacheCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // TearDown goes through the same names; a variable added to one list belongs in the other
        // as well.
        for (const char* v : {"HF_HUB_CACHE", "HF_HOME", "XDG_CACHE_HOME", "HOME", "ORMA_SIDECAR_PYTHON"}) {
            // The pair stores a copy of the value, because the pointer from getenv is not to be
            // used after unsetenv.
            if (const char* s = std::getenv(v)) saved.emplace_back(v, s);
            ::unsetenv(v);
        }
        ::setenv("HF_HOME", (dir / "hf").c_str(), 1);
    }
    void TearDown() override {
        // Everything is cleared before the saved values return. A variable that was unset at the
        // start, say HF_HUB_CACHE, has no entry in saved, and restoring alone would leave the
        // test's value in place.
        for (const char* v : {"HF_HUB_CACHE", "HF_HOME", "XDG_CACHE_HOME", "HOME", "ORMA_SIDECAR_PYTHON"})
            ::unsetenv(v);
        for (auto& [k, v] : saved) ::setenv(k.c_str(), v.c_str(), 1);
    }
    std::string status() { return invoke(app, "privacy_filter_sidecar_cache_status", "{}"); }
    // The target is pasted in unescaped and also unchecked, which lets the tests pass names with
    // wrong case or a leading space.
    std::string remove(const std::string& target) {
        return invoke(app, "privacy_filter_delete_sidecar_cache", R"({"target":")" + target + "\"}");
    }
    // The folder of one model below HF_HOME: repo is appended unchanged, so "a--b" gives
    // hf/hub/models--a--b.
    fs::path model(const char* repo) { return dir / "hf" / "hub" / (std::string("models--") + repo); }

    // Must stay above app, whose initializer uses it: members are built in the order they are
    // declared.
    testing::TempDir dir;
    testing::RecordingAppHandle app{dir / "data"};
    std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(SidecarCacheCommands, StatusFollowsTheHubFoldersAndThePythonEnvironment) {
    // Neither the hub folder nor a Python environment exists yet; missing folders count as not
    // present, not as an error.
    EXPECT_EQ(status(), R"(ok {"gliner":false,"presidio":false,"deberta":false})");
    fs::create_directories(model(services::privacy_filter_sidecar::kGlinerRepo) / "snapshots");  // empty: not present
    fs::create_directories(model(services::privacy_filter_sidecar::kDebertaRepo) / "snapshots" /
                           "abc123");  // an empty snapshot counts
    EXPECT_EQ(status(), R"(ok {"gliner":false,"presidio":false,"deberta":true})");
    // Only the package folder is made, not venv/bin/python3. The answer therefore has to come from
    // the path alone: two levels up from bin/python3 is venv, and below it lies
    // lib/python3.11/site-packages.
    fs::create_directories(dir / "venv" / "lib" / "python3.11" / "site-packages" / "presidio_analyzer");
    ::setenv("ORMA_SIDECAR_PYTHON", (dir / "venv" / "bin" / "python3").c_str(), 1);
    EXPECT_EQ(status(), R"(ok {"gliner":false,"presidio":true,"deberta":true})");
    ::setenv("ORMA_SIDECAR_PYTHON", "python", 1);  // no folder above it
    EXPECT_EQ(status(), R"(ok {"gliner":false,"presidio":false,"deberta":true})");
    // HF_HUB_CACHE names the hub folder itself.
    ::setenv("HF_HUB_CACHE", (dir / "elsewhere").c_str(), 1);
    // HF_HOME still points at the folder with the deberta snapshot, so the change to false shows
    // that HF_HUB_CACHE takes precedence.
    EXPECT_EQ(status(), R"(ok {"gliner":false,"presidio":false,"deberta":false})");
}

TEST_F(SidecarCacheCommands, DeleteTargets) {
    fs::create_directories(model(services::privacy_filter_sidecar::kGlinerRepo) / "snapshots" / "s1");
    // A file several folders deep, so the delete has to remove the whole tree and not just an
    // empty folder.
    std::ofstream(model(services::privacy_filter_sidecar::kGlinerRepo) / "snapshots" / "s1" / "weights.bin") << "x";
    // Targets are matched exactly, with no trimming or change of case. The order matters for
    // "gliner": the first call removes the folder, the second finds nothing and must still
    // succeed.
    struct Case {
        std::string target, answer;
    } cases[] = {
        {"Gliner", R"(err "unknown sidecar target: Gliner")"},
        {" gliner", R"(err "unknown sidecar target:  gliner")"},
        {"presidio", R"(err "presidio is a pip package; uninstall via pip, not this command")"},
        {"gliner", "ok null"},
        {"gliner", "ok null"},   // already gone
        {"deberta", "ok null"},  // never downloaded
    };
    for (const auto& c : cases) EXPECT_EQ(remove(c.target), c.answer) << c.target;
    EXPECT_FALSE(fs::exists(model(services::privacy_filter_sidecar::kGlinerRepo)));
    EXPECT_EQ(invoke(app, "privacy_filter_delete_sidecar_cache", "{}"),
              "err \"invalid args `target` for command `privacy_filter_delete_sidecar_cache`: command "
              "privacy_filter_delete_sidecar_cache missing required key target\"");
    ::unsetenv("HF_HOME");  // and HOME, XDG_CACHE_HOME, HF_HUB_CACHE are unset too
    // With a hub folder this target gets the pip message. Now the other error wins, so the hub
    // folder is resolved before the target is looked at.
    EXPECT_EQ(remove("presidio"), R"(err "HF_HOME not resolvable")");
    // Status treats an unresolvable hub folder as nothing present, where the delete reports an
    // error.
    EXPECT_EQ(status(), R"(ok {"gliner":false,"presidio":false,"deberta":false})");
}

// Runs the scrub with an in-memory secret store in place of the default one. The store is set for
// the whole process through a pointer to a member of this fixture, so TearDown must take it out
// before the fixture is destroyed.
class SidecarScrubPass : public ::testing::Test {
protected:
    void SetUp() override { secrets::set_secret_store_for_tests(&store); }
    void TearDown() override { secrets::set_secret_store_for_tests(nullptr); }
    // The reveals in the tests repeat this session, turn and profile, which is how they reach what
    // the scrub has kept. The default model is one that asks the sidecar.
    records::PrivacyFilterScrubRequest request(std::string text, std::string model = "gliner_multi_pii_v1") {
        return {std::move(text), "session_1", "turn_1", "local-profile-1", std::move(model), {"global"}};
    }
    // The scrub's answer and what it wrote to standard error.
    std::pair<Result<records::ScrubResult>, std::string> scrub(FakeSidecarEnv& env,
                                                               const records::PrivacyFilterScrubRequest& r) {
        ::testing::internal::CaptureStderr();
        auto result =
            privacy_filter_scrub(env.app(), env.app().registries().sidecar, env.app().registries().known_values, r);
        // Ends the capture. It has to happen before the next scrub, since gtest allows only one
        // capture of standard error at a time, so nothing between the two calls may return early.
        std::string log = ::testing::internal::GetCapturedStderr();
        return {std::move(result), log};
    }
    secrets::MemorySecretStore store;
};

TEST_F(SidecarScrubPass, EntitySpansJoinTheBuiltInPlaceholders) {
    FakeSidecarEnv env;
    env.configure(R"({"entities": {"Ann Lee": "PERSON", "bob@example.com": "EMAIL", "Zürich": "city name"}})");
    // The text opens with a name that has 6 characters but 7 bytes in UTF-8. Positions counted in
    // characters and in bytes differ from there on, so mixing them up would shift the later
    // placeholders.
    auto [result, log] = scrub(env, request("Zürich: mail bob@example.com for Ann Lee"));
    ASSERT_TRUE(result) << result.error();
    // The span on the built-in e-mail match is dropped; the others get
    // placeholders, their categories in the form the reveal restores.
    EXPECT_EQ(result->clean_text, "[CITY_NAME_01]: mail [EMAIL_01] for [PERSON_01]");
    // One each for the city, the e-mail address and the person. The address is found both by the
    // built-in match and by the sidecar but counts once.
    EXPECT_EQ(result->pii_count, 3u);
    EXPECT_EQ(result->category_counts.at("PERSON"), 1u);
    EXPECT_EQ(log.find("sidecar uplift failed"), std::string::npos) << log;

    auto revealed = privacy_filter_reverse_substitute(
        env.app(), env.app().registries().known_values,
        {"[PERSON_01] in [CITY_NAME_01] wrote [EMAIL_01]", "session_1", "turn_1", "local-profile-1"});
    ASSERT_TRUE(revealed) << revealed.error();
    EXPECT_EQ(revealed->revealed_text, "Ann Lee in Zürich wrote bob@example.com");
}

// With other texts, one exchange reads them all: each text gets the spans
// found in it, numbered once across the texts, and a span that runs from one
// text into the next is dropped.
TEST_F(SidecarScrubPass, EntitySpansOfSeveralTextsShareOneNumbering) {
    FakeSidecarEnv env;
    env.configure(R"({"entities": {"Ann Lee": "PERSON", "Bo Ek": "PERSON", "end\n\nstart": "PERSON"}})");
    auto r = request("Bo Ek and Ann Lee, start");
    r.context = {"Ann Lee wrote to a@b.org", "the end"};
    auto [result, log] = scrub(env, r);
    ASSERT_TRUE(result) << result.error();
    // Numbers need not follow reading order: Bo Ek comes first in the text but holds 02. What
    // matters is that Ann Lee has 01 here and in the context alike.
    EXPECT_EQ(result->clean_text, "[PERSON_02] and [PERSON_01], start");
    ASSERT_TRUE(result->clean_context.has_value());
    EXPECT_EQ(*result->clean_context, (std::vector<std::string>{"[PERSON_01] wrote to [EMAIL_01]", "the end"}));
    EXPECT_EQ(result->pii_count, 3u);  // the map's entries, after a merge
    // These count occurrences, unlike pii_count: Ann Lee appears twice and Bo Ek once, which makes
    // 3 for PERSON, while the map has only two entries for them.
    EXPECT_EQ(result->category_counts, (std::map<std::string, uint32_t>{{"EMAIL", 1}, {"PERSON", 3}}));
    EXPECT_EQ(log.find("sidecar uplift failed"), std::string::npos) << log;

    auto revealed =
        privacy_filter_reverse_substitute(env.app(), env.app().registries().known_values,
                                          {"[PERSON_01], [PERSON_02]", "session_1", "turn_1", "local-profile-1"});
    ASSERT_TRUE(revealed) << revealed.error();
    EXPECT_EQ(revealed->revealed_text, "Ann Lee, Bo Ek");
}

// A placeholder a text already holds (a prompt's example) is never given to
// an entity, in any of the texts: the reveal leaves the model's copy of the
// example as it is.
TEST_F(SidecarScrubPass, AnEntityIsNeverGivenAPlaceholderTheTextsHoldAlready) {
    FakeSidecarEnv env;
    env.configure(R"({"entities": {"Ann Lee": "PERSON", "Bo Ek": "PERSON"}})");
    auto r = request("Ask Bo Ek");
    r.context = {"Write names as [PERSON_01]. Ann Lee signed."};
    auto [result, log] = scrub(env, r);
    ASSERT_TRUE(result) << result.error();
    // 01 is skipped even though it stands in the context and not in this text; Bo Ek gets 02 and
    // Ann Lee, in the context, 03.
    EXPECT_EQ(result->clean_text, "Ask [PERSON_02]");
    ASSERT_TRUE(result->clean_context.has_value());
    EXPECT_EQ(*result->clean_context, (std::vector<std::string>{"Write names as [PERSON_01]. [PERSON_03] signed."}));

    auto revealed = privacy_filter_reverse_substitute(
        env.app(), env.app().registries().known_values,
        {"[PERSON_01] for [PERSON_02] and [PERSON_03]", "session_1", "turn_1", "local-profile-1"});
    ASSERT_TRUE(revealed) << revealed.error();
    EXPECT_EQ(revealed->revealed_text, "[PERSON_01] for Bo Ek and Ann Lee");
}

// A failed sidecar pass is not a failed scrub: the call still succeeds, and the reason appears
// only on standard error.
TEST_F(SidecarScrubPass, AnyFailureOfThePassIsLoggedAndTheBuiltInResultStands) {
    std::string text = "mail bob@example.com for Ann";
    // The reasons are worded differently from those of the check and warmup commands: a sidecar
    // error shows its message without the code, and a broken exchange is prefixed with "sidecar
    // IPC: ".
    struct Case {
        std::string config;  // empty: no script installed
        std::string why;
    } cases[] = {
        {R"({"reply": {"scrub_request": {"mode": "error", "code": "c", "message": "model not loaded"}}})",
         "sidecar error: model not loaded"},
        {R"({"reply": {"scrub_request": {"mode": "as", "type": "warmup_response"}}})",
         "unexpected sidecar response: WarmupResponse { request_id: \"scrub-"},
        {R"({"reply": {"scrub_request": {"mode": "close"}}})", "sidecar IPC: read len: early eof"},
        {R"({"greeting": "PORT 70000"})", "sidecar port parse: number too large to fit in target type"},
    };
    // The reference run uses the same text with the built-in model, in an environment of its own,
    // so that both runs number their placeholders from the same empty state.
    FakeSidecarEnv builtin_env;
    auto builtin =
        privacy_filter_scrub(builtin_env.app(), builtin_env.app().registries().sidecar,
                             builtin_env.app().registries().known_values, request(text, "ORMA_PII_BUILTIN_v1"));
    ASSERT_TRUE(builtin);
    for (const auto& c : cases) {
        FakeSidecarEnv env;
        env.configure(c.config);
        auto [result, log] = scrub(env, request(text));
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->clean_text, builtin->clean_text);
        // Equal hashes show that the maps agree as well as the texts, so a failed pass has left no
        // entry behind.
        EXPECT_EQ(result->roundtrip_map_hash, builtin->roundtrip_map_hash);
        std::string prefix = "[privacy_filter_scrub] sidecar uplift failed (model=gliner_multi_pii_v1): " + c.why;
        EXPECT_NE(log.find(prefix), std::string::npos) << log;
    }
}

}  // namespace
}  // namespace ormalux::services::privacy_filter_sidecar

namespace ormalux::commands {
namespace {

// The headless tool, where no sidecar is installed beside it.
TEST(SidecarInvokeTool, StatusAndCheckWithoutAnInstalledSidecar) {
    testing::TempDir tmp;
    // Runs the tool through the shell and returns the exit code and the output as one string, such
    // as "0 {...}" with its newline. Arguments are put in single quotes, which lets JSON through
    // but means that an argument must not contain a single quote. Standard error is dropped, so
    // only the printed answer is compared.
    auto run = [&](const std::vector<std::string>& command) {
        std::string line =
            std::string(ORMALUX_BINARY_DIR "/ormalux-invoke --data-dir '") + (tmp / "data").string() + "'";
        for (const auto& c : command) line += " '" + c + "'";
        line += " 2>/dev/null";
        std::string out;
        FILE* p = ::popen(line.c_str(), "r");
        char buf[512];
        // Output is read to its end before pclose waits for the process; in the other order, a
        // tool with more output than the pipe holds could not finish normally.
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        int status = ::pclose(p);
        return std::to_string(WEXITSTATUS(status)) + " " + out;
    };
    EXPECT_EQ(run({"privacy_filter_sidecar_status"}),
              "0 {\"running\":false,\"pid\":null,\"port\":null,\"lastHealthOkMs\":null}\n");
    // A command's error is printed on standard output as a JSON string, with exit code 1. The path
    // in it shows that the tool looks for the script beside its own binary.
    EXPECT_EQ(run({"privacy_filter_injection_check",
                   R"({"request":{"text":"t","injectionGuardModel":"m","requestId":"r"}})"}),
              "1 \"sidecar.py not found; tried: " ORMALUX_BINARY_DIR "/sidecar/sidecar.py\"\n");
}

}  // namespace
}  // namespace ormalux::commands
