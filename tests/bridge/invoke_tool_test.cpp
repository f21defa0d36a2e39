// ormalux-invoke as scripts use it: the built program, run with a command line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/window_lock.h"
#include "bridge/command_table.h"
#include "bridge/dispatcher.h"
#include "bridge/text_size.h"
#include "commands/register_all.h"
#include "fakes/fake_providers.h"
#include "fakes/fake_runtime.h"
#include "host/headless_app_handle.h"
#include "records/json/parse.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "vault/vault_layout.h"

namespace ormalux::bridge {
namespace {
namespace fs = std::filesystem;
using host::event_line;
using host::HeadlessAppHandle;

// What one run left behind: its exit status, or -1 when it did not exit normally, and the full
// bytes of both streams. Nothing is trimmed, so the tests can check the final newline of an answer
// too.
struct ToolRun {
    int status;
    std::string out, err;
};

// The line goes through a shell, so args is shell text: callers put JSON in single quotes,
// redirect stdin with "<", or insert a file with "$(cat ...)". What env holds goes straight before
// the program, so it can be an assignment or a whole prefix such as "cd X && env -u HOME".
ToolRun invoke(const std::string& args, const std::string& env = "") {
    // The captured streams get a folder of their own, apart from the data folder under test, so a
    // test that looks at its folder's contents does not find them there. They are read before this
    // folder goes out of scope.
    testing::TempDir dir;
    std::string cmd = env + " " ORMALUX_BINARY_DIR "/ormalux-invoke " + args + " >" + (dir / "out").string() + " 2>" +
                      (dir / "err").string();
    int raw = std::system(cmd.c_str());
    // std::system returns a wait status, not the exit code: on Linux an exit of 2 arrives as 512,
    // and WEXITSTATUS turns it back into 2. The -1 for a run ended by a signal equals no status
    // that a test here expects.
    ToolRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(dir / "out").value(), read_file(dir / "err").value()};
    return r;
}

// Scripts tell the outcomes apart by status: 0 for a command's answer, 1 for a command's error.
// Both go to stdout as one JSON value and a newline. Status 2, in the tests below, means there is
// no answer at all and stdout stays empty.
TEST(BridgeInvokeTool, PrintsTheAnswerAndExitsByItsKind) {
    testing::TempDir data;
    ToolRun found = invoke("--data-dir " + data.path().string() + " get_system_vitals '{}'");
    EXPECT_EQ(found.status, 0) << found.err;
    auto answer = json::parse(found.out);
    ASSERT_TRUE(answer) << found.out;
    EXPECT_EQ(answer->find("provider_status")->as_string(), "partial");
    // Checked apart from the parse, which says nothing about how the line ends. The string cannot
    // be empty here, since it has just parsed as JSON.
    EXPECT_EQ(found.out.back(), '\n');

    ToolRun missing = invoke("nosuch");
    EXPECT_EQ(missing.status, 1);
    // The error text is a JSON string, so its quotes are part of the output.
    EXPECT_EQ(missing.out, "\"Command nosuch not found\"\n");
    EXPECT_EQ(missing.err, "");
}

TEST(BridgeInvokeTool, RefusesAMalformedCommandLine) {
    // In order: no command, an option without its value, a negative timeout, an unknown option,
    // arguments that are not JSON, and one word too many. A well-formed call of nosuch exits with
    // 1, so a 2 here shows that the line was refused before the command was looked up.
    for (const char* args :
         {"", "--timeout", "--timeout -1 nosuch", "--bogus nosuch", "nosuch '{'", "nosuch {} extra"}) {
        ToolRun r = invoke(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.out, "") << args;
        EXPECT_NE(r.err.find("usage: ormalux-invoke"), std::string::npos) << args;
    }
}

TEST(BridgeInvokeTool, AnEmptyDataFolderIsAMalformedCommandLine) {
    // The quotes make the shell pass an empty word. Without them the word would vanish and the
    // command name would be taken as the folder.
    ToolRun r = invoke("--data-dir '' get_system_vitals");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--data-dir takes a folder"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: ormalux-invoke"), std::string::npos) << r.err;
}

TEST(BridgeInvokeTool, HelpPrintsTheUsageAndListNamesEveryRegisteredCommand) {
    ToolRun help = invoke("--help");
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match only at the start, so this is a "starts with" test; the
    // tests below use the same form.
    EXPECT_EQ(help.out.rfind("usage: ormalux-invoke", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--list"), std::string::npos) << help.out;

    testing::TempDir data;
    // The expected list is built in this process from the same registration. It keeps the order of
    // the command table and drops rows without a handler, so a command counts as listed only when
    // it can really be called.
    HeadlessAppHandle host(data.path(), data.path(), std::nullopt, stderr);
    Dispatcher dispatcher(host);
    register_all_commands(dispatcher, Endpoints{});
    std::string expected;
    for (const CommandRow& row : command_table())
        if (dispatcher.has_handler(row.name)) expected += std::string(row.name) + "\n";
    ToolRun list = invoke("--list");
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, expected);
    // The newlines on both sides make this match a whole line, not part of a longer name.
    EXPECT_NE(list.out.find("\nrag_reindex\n"), std::string::npos);
    // The comparison with expected could not catch this one: if the command were registered, it
    // would appear on both sides and they would still agree.
    EXPECT_EQ(list.out.find("provider_key_get_active_secret"), std::string::npos);

    // --list takes nothing after it, neither a command that exists nor another option.
    for (const char* args : {"--list rag_reindex", "--list --bogus"}) {
        ToolRun r = invoke(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.out, "") << args;
    }
}

// The corpus commands need the vector extension, which the tool registers as
// the window does.
TEST(BridgeInvokeTool, CreatesReindexesAndQueriesACorpusAgainstTheRuntimeFake) {
    testing::FakeRuntime runtime;
    // The same width stands in embedDim in the corpus's metaRaw below; change the two together.
    runtime.set_embed_dim(64);
    testing::TempDir dir;
    ASSERT_TRUE(write_file_atomic(dir / "endpoints.json", R"({"runtime":")" + runtime.base_url() + R"("})"));
    const std::string tool =
        "--data-dir " + (dir / "data").string() + " --endpoints " + (dir / "endpoints.json").string() + " ";
    const std::string id = R"("id":"corpus_a_0001")";

    // metaRaw is JSON text inside a JSON string, hence the escaped quotes. The raw literal and the
    // shell's single quotes both leave the backslashes alone, so they reach the tool's parser.
    ToolRun created =
        invoke(tool + "rag_create_corpus '{" + id + R"(,"metaRaw":"{\"embedModel\":\"embed:1\",\"embedDim\":64}"}')");
    ASSERT_EQ(created.status, 0) << created.out << created.err;
    EXPECT_EQ(created.out, "null\n");
    // The document is put into the corpus's folder by hand, with no command, so the reindex has to
    // find it by looking at the disk.
    ASSERT_TRUE(write_file_atomic(dir / "data/corpora/corpus_a_0001/docs/notes.txt", "The harbour opens at dawn."));

    ToolRun run = invoke(tool + "rag_reindex '{" + id + "}'");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    auto stats = json::parse(run.out);
    ASSERT_TRUE(stats) << run.out;
    EXPECT_EQ(stats->find("docsChanged")->as_u64(), 1u) << run.out;
    EXPECT_EQ(stats->find("chunksAdded")->as_u64(), 1u) << run.out;
    // Progress goes to stderr, which keeps stdout down to the one answer parsed above. The match
    // stops after docIndex and leaves the rest of the payload open.
    EXPECT_NE(run.err.find(R"({"event":"rag://reindex/corpus_a_0001","payload":{"docIndex":1)"), std::string::npos)
        << run.err;

    ToolRun query = invoke(tool + "rag_query '{" + id + R"(,"queryText":"harbour","topK":3}')");
    ASSERT_EQ(query.status, 0) << query.out << query.err;
    auto hits = json::parse(query.out);
    ASSERT_TRUE(hits && hits->is_array()) << query.out;
    // The corpus holds one chunk, so topK 3 still gives one hit. The ASSERT also guards the [0]
    // below.
    ASSERT_EQ(hits->as_array().size(), 1u) << query.out;
    EXPECT_EQ(hits->as_array()[0].find("docPath")->as_string(), "notes.txt");
    EXPECT_EQ(hits->as_array()[0].find("text")->as_string(), "The harbour opens at dawn.");
}

TEST(BridgeInvokeTool, AnEndpointsFilePointsTheRunAtOtherServers) {
    testing::FakeRuntime fake;
    testing::TempDir dir;
    ASSERT_TRUE(write_file_atomic(dir / "endpoints.json",
                                  R"({"runtime":")" + fake.base_url() + R"(","hub_root":"http://127.0.0.1:1"})"));
    ToolRun r = invoke("--data-dir " + dir.path().string() + " --endpoints " + (dir / "endpoints.json").string() +
                       R"( verify_local_model_loaded '{"intendedModel":"alpha:7b"}')");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"kind\":\"match\",\"loaded\":\"alpha:7b\"}\n");
    // The count shows that the answer came from the fake and not from a runtime that happens to
    // run on this machine.
    EXPECT_EQ(fake.request_count("GET", "/api/ps"), 1u);
}

// Setting the key, making it active and chatting are three processes. The chat request names the
// profile and the provider but no key, so the two calls before it must have left an active key in
// the data folder.
TEST(BridgeInvokeTool, RunsAnExternalChatTurnAgainstAProviderFake) {
    testing::FakeAnthropic claude;
    testing::TempDir dir;
    const std::string data = "--data-dir " + dir.path().string();
    ToolRun key = invoke(data + R"( provider_key_set '{"request":{"profileId":"p1","providerId":"claude",)"
                                R"("keyName":"main","secret":"sk-invoke"}}')");
    ASSERT_EQ(key.status, 0) << key.out << key.err;
    key = invoke(data + R"( provider_key_active_set '{"request":{"profileId":"p1","providerId":"claude",)"
                        R"("keyName":"main"}}')");
    ASSERT_EQ(key.status, 0) << key.out << key.err;
    ASSERT_TRUE(write_file_atomic(dir / "endpoints.json", R"({"anthropic_root":")" + claude.root() + R"("})"));

    ToolRun r = invoke(data + " --endpoints " + (dir / "endpoints.json").string() +
                       R"( external_chat_start '{"request":{"turnId":"t1","profileId":"p1","providerId":"claude",)"
                       R"("model":"m","messages":[{"role":"user","content":"hi"}]}}')");
    EXPECT_EQ(r.status, 0) << r.err;
    // The answer says just that the turn was accepted; the text itself comes as events on stderr.
    EXPECT_EQ(r.out, "{\"turnId\":\"t1\",\"accepted\":true}\n");
    std::vector<std::string> kinds;
    size_t at = 0;
    // Takes stderr one line at a time, from at up to the next newline. A line that is not JSON, or
    // is another event, fails the test, so nothing else may be printed there during a turn. The
    // stream_end at the end of kinds shows that the process stays alive past the acceptance until
    // the turn is over.
    for (size_t nl; (nl = r.err.find('\n', at)) != std::string::npos; at = nl + 1) {
        auto line = json::parse(r.err.substr(at, nl - at));
        ASSERT_TRUE(line) << r.err;
        ASSERT_EQ(line->find("event")->as_string(), "external_chat_delta");
        kinds.push_back(line->find("payload")->find("kind")->as_string());
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"stream_start", "ping", "text_chunk", "stream_end"})) << r.err;
    // The key is sent to the provider but must not show up in what the tool prints about the turn.
    EXPECT_EQ(r.err.find("sk-invoke"), std::string::npos);
    ASSERT_EQ(claude.requests().size(), 1u);
}

TEST(BridgeInvokeTool, RefusesAnEndpointsFileItCannotUse) {
    testing::TempDir dir;
    // One bad entry refuses the whole file: the first case has a usable runtime next to the
    // unknown key. A null is no way to leave a value unset, and an array fails although it is
    // valid JSON.
    const std::vector<std::pair<std::string, std::string>> files = {
        {R"({"runtime":"http://127.0.0.1:1","brave":"http://127.0.0.1:2"})", "unknown key `brave`"},
        {R"({"anthropic_root":5})", "the value of `anthropic_root` is not a string"},
        {R"({"kimi_root":null})", "the value of `kimi_root` is not a string"},
        {R"(["runtime"])", "not a JSON object"},
        {R"({"runtime":)", "not JSON"},
    };
    for (const auto& [text, problem] : files) {
        ASSERT_TRUE(write_file_atomic(dir / "e.json", text));
        ToolRun r = invoke("--endpoints " + (dir / "e.json").string() + " nosuch");
        EXPECT_EQ(r.status, 2) << text;
        EXPECT_EQ(r.out, "") << text;
        EXPECT_NE(r.err.find(problem), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: ormalux-invoke"), std::string::npos) << r.err;
    }
    // A file that was named but does not exist is an error too; the run does not fall back to the
    // default endpoints.
    ToolRun missing = invoke("--endpoints " + (dir / "absent.json").string() + " nosuch");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
}

TEST(BridgeInvokeTool, GivesUpAfterTheTimeout) {
    // The JSON arguments may be left out, and the timeout may be a fraction. Running out of time
    // exits with 2, not 1, because the command gave no answer.
    ToolRun r = invoke("--timeout 0.01 get_system_vitals");  // the probe samples for longer
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
}

TEST(BridgeInvokeTool, WritesEventsAsJsonLines) {
    // event_line takes a payload that is already JSON text and puts it in as it stands, so the
    // text null becomes a JSON null. emit, further down, takes a value and encodes it, so x gets
    // its quotes there.
    EXPECT_EQ(event_line("rag://reindex/c1", R"({"docIndex":1,"chunksEmbedded":2})"),
              R"({"event":"rag://reindex/c1","payload":{"docIndex":1,"chunksEmbedded":2}})");
    EXPECT_EQ(event_line("orma://shutdown-started", "null"), R"({"event":"orma://shutdown-started","payload":null})");

    testing::TempDir dir;
    std::FILE* sink = std::fopen((dir / "events").c_str(), "w");
    HeadlessAppHandle host(dir.path(), dir.path(), dir / "chosen.pdf", sink);
    host.emit("a", 1);
    host.emit("b", "x");
    // The stream is the test's to close, and closing it flushes the buffered lines before the file
    // is read. The host still holds the pointer, so it must not emit after this.
    std::fclose(sink);
    EXPECT_EQ(read_file(dir / "events").value(),
              "{\"event\":\"a\",\"payload\":1}\n{\"event\":\"b\",\"payload\":\"x\"}\n");
    // The dialog answers with the path given to the constructor, and with no path when none was
    // given.
    EXPECT_EQ(host.save_dialog({}), dir / "chosen.pdf");
    EXPECT_EQ(HeadlessAppHandle(dir.path(), dir.path(), std::nullopt, stderr).save_dialog({}), std::nullopt);
}

TEST(BridgeInvokeTool, AnExportWritesOnlyToThePathItsDialogStandInAnswers) {
    testing::TempDir dir;
    std::string data = "--data-dir " + (dir / "data").string();
    const std::string id = R"("id":"1734000000000_abc123","scope":"active")";
    ASSERT_EQ(invoke(data + R"( sessions_append '{"id":"1734000000000_abc123","line":"hi"}')").status, 0);
    // dest is the path that the command asks to write, while env sets what the save dialog will
    // have answered. Keeping them apart lets the cases below make them agree, differ, or leave the
    // dialog without an answer.
    auto export_to = [&](const fs::path& dest, const std::string& env) {
        return invoke(data + " sessions_export_to_path '{" + id + R"(,"destPath":")" + dest.string() + "\"}'", env);
    };

    fs::path chosen = dir / "chosen.jsonl";
    ToolRun written = export_to(chosen, "ORMALUX_INVOKE_SAVE_PATH=" + chosen.string());
    EXPECT_EQ(written.status, 0) << written.out;
    EXPECT_EQ(read_file(chosen).value(), "hi\n");

    // The dialog's answer allows that one path, not exports in general.
    ToolRun elsewhere = export_to(dir / "other.jsonl", "ORMALUX_INVOKE_SAVE_PATH=" + chosen.string());
    EXPECT_EQ(elsewhere.out, "\"Failed to write export file: the path was not chosen in a save dialog\"\n");
    ToolRun no_dialog = export_to(chosen, "");
    EXPECT_EQ(no_dialog.status, 1);
    // chosen.jsonl is there from the first export, so its presence would prove nothing about the
    // later refusals; other.jsonl must never have been made.
    EXPECT_FALSE(fs::exists(dir / "other.jsonl"));
}

// A batch: calls in order in one process, later ones seeing what earlier
// ones wrote, each line's save dialog its own; a malformed line ends it.
TEST(BridgeInvokeTool, ABatchRunsItsLinesInOrderInOneProcess) {
    testing::TempDir dir;
    const fs::path chosen = dir / "chosen.jsonl";
    const std::string id = R"("id":"1734000000000_abc123")";
    // Five requests with an empty line after the first, which gets no answer. The two exports
    // differ in savePath alone: the first has none and is refused, the second names its
    // destination and is written. That also shows that a refused line does not stop the ones after
    // it.
    ASSERT_TRUE(write_file_atomic(dir / "batch", R"({"command":"sessions_append","args":{)" + id +
                                                     R"(,"line":"hi"}})"
                                                     "\n\n"
                                                     R"({"command":"sessions_load","args":{)" +
                                                     id +
                                                     R"(,"scope":"active"}})"
                                                     "\n"
                                                     R"({"command":"sessions_export_to_path","args":{)" +
                                                     id + R"(,"scope":"active","destPath":")" + chosen.string() +
                                                     R"("}})"
                                                     "\n"
                                                     R"({"command":"sessions_export_to_path","savePath":")" +
                                                     chosen.string() + R"(","args":{)" + id +
                                                     R"(,"scope":"active","destPath":")" + chosen.string() +
                                                     R"("}})"
                                                     "\n"
                                                     R"({"command":"nosuch"})"
                                                     "\n")
                    .ok());
    ToolRun r = invoke("--data-dir " + (dir / "data").string() + " --batch <" + (dir / "batch").string());
    // Status 0 although two answers below have ok false: in a batch a failed command shows in its
    // own answer line, and the exit status speaks for the batch as a whole.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\"ok\":true,\"answer\":null}\n"
              "{\"ok\":true,\"answer\":[\"hi\"]}\n"
              "{\"ok\":false,\"answer\":\"Failed to write export file: the path was not chosen in a save dialog\"}\n"
              "{\"ok\":true,\"answer\":null}\n"
              "{\"ok\":false,\"answer\":\"Command nosuch not found\"}\n");
    EXPECT_EQ(read_file(chosen).value(), "hi\n");

    // The first two are no JSON object and the third has no command. The others carry keys that a
    // line may not have, among them arg for args and savepath for savePath: a misspelled key is
    // refused, not ignored.
    for (const char* bad : {"not json", "[]", R"({"args":{}})", R"({"command":"x","endpoints":5})",
                            R"({"command":"x","arg":{}})", R"({"command":"x","savepath":"/tmp/y"})"}) {
        ASSERT_TRUE(write_file_atomic(dir / "bad", std::string(R"({"command":"nosuch"})") + "\n" + bad + "\n").ok());
        ToolRun refused = invoke("--batch <" + (dir / "bad").string());
        EXPECT_EQ(refused.status, 2) << bad;
        EXPECT_NE(refused.err.find("--batch line 2: "), std::string::npos) << refused.err;
    }
}

// A line above the bridge's size is refused from its length, and one whose
// text is no Unicode (a lone surrogate) in words; the batch goes on after each.
TEST(BridgeInvokeTool, ABatchRefusesAnOversizedLineAndOneOfNoUnicodeAndGoesOn) {
    testing::TempDir dir;
    const std::string append = R"({"command":"sessions_append","args":{"id":"1734000000000_abc123","line":")";
    ASSERT_TRUE(write_file_atomic(dir / "batch", append + std::string(kMaxMessageBytes, 'x') + "\"}}\n" + append +
                                                     "half \\ud83d of a face\"}}\n" + append + "ok\"}}\n")
                    .ok());
    ToolRun r = invoke("--data-dir " + (dir / "data").string() + " --batch <" + (dir / "batch").string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"ok\":false,\"answer\":\"" + message_too_large_text() +
                         "\"}\n"
                         "{\"ok\":false,\"answer\":\"Line 2 holds half of a UTF-16 surrogate pair alone (an escape "
                         "from \\\\uD800 to \\\\uDFFF), which is no character; it was not run.\"}\n"
                         "{\"ok\":true,\"answer\":null}\n");
    // Just the third line's text is in the log, so neither refused line was appended, not even in
    // part.
    EXPECT_EQ(read_file(dir / "data" / "sessions" / "active" / "1734000000000_abc123.jsonl").value(), "ok\n");
}

// A delete of the log killed before its rename leaves a copy of a day with
// the other chat's lines in it: the next delete or self-healing run through
// the tool removes it, in the hot folder and in a cold month's.
TEST(BridgeInvokeTool, TheNextDeleteOrSelfHealingRemovesACopyLeftByAKilledRewrite) {
    const std::string line = R"({"sessionId":"other","content":"private"})";
    // Each command gets a fresh folder, since the first would otherwise have removed the copies
    // that the second has to find.
    for (const char* run :
         {"interaction_log_delete_session '{\"sessionId\":\"1734000000000_gone00\"}'", "run_self_healing"}) {
        SCOPED_TRACE(run);
        testing::TempDir data;
        const std::string today = vault::today_key();
        const fs::path log = vault::hot_file(data.path(), vault::kInteractionLog, today);
        const fs::path cold = data.path() / "vault" / "cold" / "2026" / "01";
        fs::create_directories(log.parent_path());
        fs::create_directories(cold);
        ASSERT_TRUE(write_file_atomic(log, line + "\n"));
        // A leftover is named after the file it was to replace, with .tmp- and twelve hex digits
        // added. The cold one has no finished file beside it, so it has to be found by its own
        // name.
        const fs::path left[] = {fs::path(log.string() + ".tmp-0123456789ab"),
                                 cold / "interaction-log-2026-01-05.jsonl.tmp-fedcba987654"};
        for (const auto& p : left) ASSERT_TRUE(write_file_atomic(p, line + "\n"));

        ToolRun r = invoke("--data-dir " + data.path().string() + " " + run);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        for (const auto& p : left) EXPECT_FALSE(fs::exists(p)) << p;
        // The live log holds another chat's line, which must survive both the delete of
        // 1734000000000_gone00 and the clean-up.
        EXPECT_EQ(read_file(log).value(), line + "\n");
    }
}

// While a window holds the data folder (here this test, by the window's own
// lock), a command that changes what the window holds is refused, naming the
// window, and changes nothing; a read still answers; once the window is gone
// the change goes through.
TEST(BridgeInvokeTool, WhileAWindowRunsOnTheFolderChangesAreRefusedAndReadsAnswered) {
    testing::TempDir dir;
    const fs::path data = dir / "data";
    const std::string on = "--data-dir " + data.string() + " ";
    ToolRun loaded = invoke(on + "load_deep_freeze_state");
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    // Drops the newline that ends the answer, so that the state can be put inside another JSON
    // object.
    const std::string state = loaded.out.substr(0, loaded.out.size() - 1);
    const std::string scaled = [&] {
        std::string s = state;
        // The searched text is 12 characters long, so the replacement starts at the value itself.
        // It swaps exactly three characters, for example 100 for 137, so the loaded scale has to
        // be three digits wide; another width would damage the JSON around it.
        s.replace(s.find("\"textScale\":") + 12, 3, "137");
        return s;
    }();
    ASSERT_NE(scaled, state);
    ASSERT_TRUE(write_file_atomic(dir / "save", "{\"state\":" + scaled + "}").ok());
    // In double quotes the shell inserts the file as one word and does not read its contents
    // again, so the state may hold quotes of either kind.
    const std::string save = on + "save_deep_freeze_state \"$(cat " + (dir / "save").string() + ")\"";

    fs::create_directories(data);
    // With a wait of zero the lock is either taken at once or the call fails. This process then
    // holds it, which is why the refusals below must name the test's own process id.
    auto window = app::hold_folder_for_window(data, std::chrono::milliseconds(0));
    ASSERT_TRUE(window.ok()) << window.error();
    const std::string naming = "the Ormalux window (process " + std::to_string(::getpid()) +
                               ") is running on the data folder " + data.string() + ": ";
    struct Case {
        std::string command, args;
    } refused[] = {
        {"save_deep_freeze_state", "\"$(cat " + (dir / "save").string() + ")\""},
        {"sessions_create_meta", R"('{"id":"1734000000000_abc123","metaRaw":"{}"}')"},
        {"personas_delete", R"('{"id":"p1"}')"},
        {"provider_key_set", R"('{"request":{"profileId":"p","providerId":"kimi","keyName":"k","secret":"s"}}')"},
    };
    for (const auto& c : refused) {
        ToolRun r = invoke(on + c.command + " " + c.args);
        EXPECT_EQ(r.status, 1) << c.command << ": " << r.out;
        EXPECT_EQ(r.out.rfind("\"" + naming + c.command + " would change what the window holds", 0), 0u) << r.out;
    }
    ASSERT_TRUE(write_file_atomic(dir / "batch",
                                  R"({"command":"sessions_append","args":{"id":"1734000000000_abc123","line":"hi"}})"
                                  "\n"
                                  R"({"command":"sessions_list_active"})"
                                  "\n")
                    .ok());
    // The refusal belongs to the one line, not to the batch: the list after it still runs, and its
    // empty answer shows that the append left no session behind.
    ToolRun batch = invoke(on + "--batch <" + (dir / "batch").string());
    EXPECT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(batch.out.rfind("{\"ok\":false,\"answer\":\"" + naming + "sessions_append would change", 0), 0u)
        << batch.out;
    EXPECT_NE(batch.out.find("\n{\"ok\":true,\"answer\":[]}\n"), std::string::npos) << batch.out;
    for (const char* read : {"load_deep_freeze_state", "personas_list", "sessions_list_active"}) {
        ToolRun r = invoke(on + read);
        EXPECT_EQ(r.status, 0) << read << ": " << r.out;
    }
    // The same bytes as before the refused save.
    EXPECT_EQ(invoke(on + "load_deep_freeze_state").out, state + "\n");

    // Lets go of the lock and changes nothing else. The save that was refused above now succeeds,
    // so the lock was the sole reason for the refusal.
    window->reset();
    EXPECT_EQ(invoke(save).status, 0);
    EXPECT_EQ(invoke(on + "load_deep_freeze_state").out, scaled + "\n");
}

TEST(BridgeInvokeTool, WithoutADataFolderEveryVaultCommandFailsAndWritesNothing) {
    testing::TempDir cwd;
    // This text ends in env, so the tool that invoke adds becomes the command env runs, without
    // the two variables. The cd matters as well: a command that fell back to a relative path would
    // write into this empty folder, where the last check finds it.
    const std::string no_root = "cd " + cwd.path().string() + " && env -u HOME -u XDG_DATA_HOME";
    struct Case {
        const char* command;
        const char* args;
        const char* error_start;
    };
    // Reads and writes are both here, since a read must also fail and not answer as if the vault
    // were empty. The starts are compared letter by letter: the vault and log commands say dir,
    // sessions_list_active says directory, and what follows the colon is left open.
    const Case cases[] = {
        {"seal_audit_event", R"({"request":{"eventType":"audit.x"}})", "\"Failed to resolve app data dir: "},
        {"verify_audit_vault", "{}", "\"Failed to resolve app data dir: "},
        {"audit_vault_read_tail", R"({"limit":5})", "\"Failed to resolve app data dir: "},
        {"vault_list_audit_dates", "{}", "\"Failed to resolve app data dir: "},
        {"vault_read_meta_for_date", R"({"date":"2026-01-05"})", "\"Failed to resolve app data dir: "},
        {"interaction_log_append", R"({"jsonLine":"{\"sessionId\":\"s\",\"timestampMs\":1}"})",
         "\"Failed to resolve app data dir: "},
        {"interaction_log_read_tail", R"({"limit":5})", "\"Failed to resolve app data dir: "},
        {"sessions_list_active", "{}", "\"Failed to resolve app data directory: "},
    };
    for (const auto& c : cases) {
        ToolRun r = invoke(std::string(c.command) + " '" + c.args + "'", no_root);
        EXPECT_EQ(r.status, 1) << c.command << ": " << r.out << r.err;
        EXPECT_EQ(r.out.rfind(c.error_start, 0), 0u) << c.command << ": " << r.out;
    }
    // invoke keeps its captured output in another folder, so anything found here was written by
    // one of the commands.
    EXPECT_TRUE(fs::is_empty(cwd.path()));
}

}  // namespace
}  // namespace ormalux::bridge
