// ormalux-invoke as scripts use it: the built program, run with a command line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "bridge/headless_app_handle.h"
#include "records/json/parse.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace ormalux::bridge {
namespace {

struct ToolRun {
    int status;
    std::string out, err;
};

ToolRun invoke(const std::string& args, const std::string& env = "") {
    testing::TempDir dir;
    std::string cmd = env + " " ORMALUX_BINARY_DIR "/ormalux-invoke " + args + " >" + (dir / "out").string() + " 2>" +
                      (dir / "err").string();
    int raw = std::system(cmd.c_str());
    ToolRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(dir / "out").value(), read_file(dir / "err").value()};
    return r;
}

TEST(BridgeInvokeTool, PrintsTheAnswerAndExitsByItsKind) {
    testing::TempDir data;
    ToolRun found = invoke("--data-dir " + data.path().string() + " get_system_vitals '{}'");
    EXPECT_EQ(found.status, 0) << found.err;
    auto answer = json::parse(found.out);
    ASSERT_TRUE(answer) << found.out;
    EXPECT_EQ(answer->find("provider_status")->as_string(), "partial");
    EXPECT_EQ(found.out.back(), '\n');

    ToolRun missing = invoke("nosuch");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "\"Command nosuch not found\"\n");
    EXPECT_EQ(missing.err, "");
}

TEST(BridgeInvokeTool, RefusesAMalformedCommandLine) {
    for (const char* args :
         {"", "--timeout", "--timeout -1 nosuch", "--bogus nosuch", "nosuch '{'", "nosuch {} extra"}) {
        ToolRun r = invoke(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.out, "") << args;
        EXPECT_NE(r.err.find("usage: ormalux-invoke"), std::string::npos) << args;
    }
}

TEST(BridgeInvokeTool, GivesUpAfterTheTimeout) {
    ToolRun r = invoke("--timeout 0.01 get_system_vitals");  // the probe samples for longer
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
}

TEST(BridgeInvokeTool, WritesEventsAsJsonLines) {
    EXPECT_EQ(event_line("rag://reindex/c1", R"({"docIndex":1,"chunksEmbedded":2})"),
              R"({"event":"rag://reindex/c1","payload":{"docIndex":1,"chunksEmbedded":2}})");
    EXPECT_EQ(event_line("orma://shutdown-started", "null"), R"({"event":"orma://shutdown-started","payload":null})");

    testing::TempDir dir;
    std::FILE* sink = std::fopen((dir / "events").c_str(), "w");
    HeadlessAppHandle host(dir.path(), dir.path(), dir / "chosen.pdf", sink);
    host.emit("a", 1);
    host.emit("b", "x");
    std::fclose(sink);
    EXPECT_EQ(read_file(dir / "events").value(),
              "{\"event\":\"a\",\"payload\":1}\n{\"event\":\"b\",\"payload\":\"x\"}\n");
    EXPECT_EQ(host.save_dialog({}), dir / "chosen.pdf");
    EXPECT_EQ(HeadlessAppHandle(dir.path(), dir.path(), std::nullopt, stderr).save_dialog({}), std::nullopt);
}

}  // namespace
}  // namespace ormalux::bridge
