// The cascade with the product's seams against the fake sidecar process.
#include <gtest/gtest.h>

#include "commands/lifecycle/lifecycle_commands.h"
#include "fakes/fake_runtime.h"
#include "support/fake_sidecar_env.h"

namespace {

using namespace ormalux;
using namespace ormalux::commands::lifecycle;
using namespace ormalux::services::lifecycle;
using namespace std::chrono_literals;

TEST(ShutdownWithFakeSidecar, Outcomes) {
    const ShutdownTimings quick{
        .await_clean = 1500ms, .forced_kill_wait = 1000ms, .tree_kill_settle = 200ms, .tree_kill_wait = 1000ms};
    struct Case {
        const char* config;
        const char* outcome;
    } cases[] = {
        {R"({"shutdown":"exit"})", "clean"},
        {R"({"shutdown":"ignore"})", "forced"},
        {R"({"shutdown":"ignore","grandchild":true})", "leaked"},
    };
    // A runtime with nothing loaded, so that no test ever talks to a real one.
    ormalux::testing::FakeRuntime runtime;
    runtime.on("GET", "/api/ps", ormalux::testing::FakeRuntime::json_reply(200, R"({"models":[]})"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        ormalux::testing::FakeSidecarEnv env;
        env.configure(c.config);
        auto port = env.start();
        ASSERT_TRUE(port) << port.error();
        ShutdownOutcome o =
            run_shutdown_cascade(env.app(), product_seams(env.app().registries(), runtime.endpoints()), quick);
        EXPECT_EQ(outcome_word(o), c.outcome);
        EXPECT_FALSE(env.registry().recorded());
        EXPECT_TRUE(env.registry().starts_refused());
        // A grandchild's file was written before the greeting.
        if (auto g = env.read_pid("grandchild.pid", 0ms)) ::kill(*g, SIGKILL);
    }
}

}  // namespace
