/*
 * Runs the headless tool as a separate process for each command, so whatever one step leaves for
 * the next has to pass through the data folder. The helper starts the tool, collects its standard
 * output and exit status, and the test compares them with the expected JSON. The steps depend on
 * their order: healing, creating and verifying a profile, a session from creation to archive, then
 * healing again.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "records/json/parse.h"
#include "support/temp_dir.h"
#include "util/files.h"

// POSIX leaves this declaration to the program; it hands the test's own environment to the child.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The status stays -1 when the tool could not be started or did not exit normally, which keeps it
// apart from a real exit code.
struct ToolRun {
    int status = -1;
    std::string out;
};

// One run of the headless tool on a data folder: its exit status and its
// answer without the closing line feed; standard error is dropped.
ToolRun invoke(const fs::path& data_dir, std::vector<std::string> command) {
    std::vector<std::string> args{ORMALUX_BINARY_DIR "/ormalux-invoke", "--data-dir", data_dir.string()};
    args.insert(args.end(), command.begin(), command.end());
    // The pointers refer into the strings of `args`, so that vector must not change until the
    // spawn is done. The closing null ends the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to give up its write end, or the read loop would never see the end of the
    // output.
    close(out[1]);
    ToolRun run;
    if (rc != 0) return run;
    char buf[4096];
    // The output is drained before the wait: a child that fills the pipe blocks until someone
    // reads, and waiting first would then hang both.
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) run.out.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
    return run;
}

}  // namespace

TEST(WorkspaceInvoke, SelfHealingProfileAndSessionsEndToEnd) {
    ormalux::testing::TempDir tmp;
    fs::path d = tmp.path() / "data";

    ToolRun healed = invoke(d, {"run_self_healing"});
    EXPECT_EQ(healed.status, 0);
    // Only the start is compared: something must have been created, but the names that follow are
    // left open.
    EXPECT_EQ(healed.out.rfind(R"({"repaired":true,"auditVaultClean":true,"warnings":[],"created":[")", 0), 0u)
        << healed.out;

    ToolRun created =
        invoke(d, {"create_local_profile", R"({"request":{"displayName":" Ada ","password":"correct horse"}})"});
    ASSERT_EQ(created.status, 0) << created.out;
    auto answer = ormalux::json::parse(created.out);
    ASSERT_TRUE(answer) << created.out;
    EXPECT_EQ(answer->find("state")->find("profile")->find("authStatus")->as_string(), "consent_required");
    EXPECT_EQ(answer->find("seal")->find("eventType")->as_string(), "audit.profile.created");

    ToolRun wrong = invoke(d, {"verify_local_profile", R"({"request":{"password":"not the one"}})"});
    // A refused command exits with 1 and still answers on standard output, with its message as a
    // JSON string.
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.out, "\"Password/Auth ID did not match this local profile.\"");
    ToolRun right = invoke(d, {"verify_local_profile", R"({"request":{"password":"correct horse"}})"});
    EXPECT_EQ(right.status, 0);
    EXPECT_NE(right.out.find("\"authStatus\":\"signed_in_placeholder\""), std::string::npos);

    // A fragment without braces, spliced into the argument object of each session command below.
    const std::string id = R"("id":"1734000000000_abc123")";
    // The metadata travels as a string that contains JSON, not as a nested object, and the archive
    // listing returns it in the same form.
    EXPECT_EQ(invoke(d, {"sessions_create_meta", "{" + id + R"(,"metaRaw":"{}"})"}).out, "null");
    EXPECT_EQ(invoke(d, {"sessions_append", "{" + id + R"(,"line":"hello"})"}).out, "null");
    EXPECT_EQ(invoke(d, {"sessions_archive", "{" + id + "}"}).out, "null");
    EXPECT_EQ(invoke(d, {"sessions_list_archive"}).out, R"([{"id":"1734000000000_abc123","metaRaw":"{}"}])");
    EXPECT_EQ(invoke(d, {"sessions_load", "{" + id + R"(,"scope":"archive"})"}).out, R"(["hello"])");
    ToolRun missing = invoke(d, {"sessions_load", "{" + id + "}"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out,
              "\"invalid args `scope` for command `sessions_load`: command sessions_load missing required key scope\"");

    // A second healing of the same folder must find nothing to repair or create.
    ToolRun again = invoke(d, {"run_self_healing"});
    EXPECT_EQ(again.out, R"({"repaired":false,"auditVaultClean":true,"warnings":[],"created":[]})");

    // Nothing in the data folder holds the password.
    for (const auto& e : fs::recursive_directory_iterator(d)) {
        if (!e.is_regular_file()) continue;
        EXPECT_EQ(ormalux::read_file(e.path())->find("correct horse"), std::string::npos) << e.path();
    }
}
