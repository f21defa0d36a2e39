// ormalux-invoke start_inference_stream against a running fake runtime prints
// the answer, then the stream's events and its closing event.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "fakes/fake_runtime.h"
#include "records/json/parse.h"
#include "support/temp_dir.h"

using namespace ormalux;
using namespace ormalux::testing;

// Runs the real executable through the shell, with stdout and stderr captured in separate files.
// The request id in the answer on stdout is then used to check that each stream event on stderr
// belongs to this request.
TEST(InferenceInvoke, StreamPrintsEventsAndClosingEvent) {
    FakeRuntime fake;
    TempDir dir;
    const std::string args = R"({"request":{"model":"alpha:7b","baseUrl":")" + fake.base_url() +
                             R"(","messages":[{"role":"user","content":"hi"}]}})";
    // Single quotes stop the shell from interpreting the double quotes inside the JSON argument.
    const std::string cmd = std::string(ORMALUX_BINARY_DIR) + "/ormalux-invoke --timeout 30 --data-dir '" +
                            dir.path().string() + "' start_inference_stream '" + args + "' > '" +
                            (dir / "out").string() + "' 2> '" + (dir / "err").string() + "'";
    int status = std::system(cmd.c_str());
    // The exit code means something only if the process ended normally, so this is asserted first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    auto slurp = [](const std::filesystem::path& p) {
        std::ifstream f(p);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    };
    auto answer = json::parse(slurp(dir / "out"));
    ASSERT_TRUE(answer.ok()) << slurp(dir / "out");
    const std::string id = answer.value().find("requestId")->as_string();

    std::vector<std::string> types;
    std::istringstream err(slurp(dir / "err"));
    for (std::string line; std::getline(err, line);) {
        auto v = json::parse(line);
        // Lines that are not JSON, have no event key or carry another event are skipped. The order
        // of the tests matters: the value is read only after parsing and lookup have succeeded.
        if (!v || !v.value().find("event") || v.value().find("event")->as_string() != "inference://stream") continue;
        const json::Value* payload = v.value().find("payload");
        EXPECT_EQ(payload->find("requestId")->as_string(), id);
        types.push_back(payload->find("type")->as_string());
    }
    // Comparing the whole vector fixes both the order and the number of events, so a second done
    // or a missing token fails.
    EXPECT_EQ(types, (std::vector<std::string>{"token", "token", "done"}));
}
