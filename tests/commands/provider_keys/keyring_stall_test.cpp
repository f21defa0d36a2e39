// A Secret Service that takes the connection and never answers, under the
// whole command set: the key save waits out its deadline, and meanwhile the
// page's other commands, a chat turn's saving and the safe shutdown among
// them, answer at once.
#include <gtest/gtest.h>

#include <chrono>

#include "commands/register_all.h"
#include "secrets/secret_store.h"
#include "support/closed_endpoints.h"
#include "support/command_harness.h"
#include "support/own_process.h"
#include "support/silent_bus.h"
#include "vault/vault_layout.h"

namespace ormalux::commands::provider_keys {
namespace {

using namespace std::chrono_literals;
using testing::args_of;

TEST(KeyringStall, AStuckKeySaveHoldsUpNoOtherCommandAndTheShutdownKeepsTheTurn) {
    testing::in_own_process([] {
        testing::SilentSessionBus bus;
        // Far above the commands' bound below, so that on a loaded machine the
        // save is still waiting when they have answered.
        constexpr auto kDeadline = 20s;
        auto store = secrets::make_libsecret_store(kDeadline);
        secrets::set_secret_store_for_tests(store.get());
        {
            testing::CommandHarness h(
                [](bridge::Dispatcher& d) { register_all_commands(d, testing::closed_endpoints()); });
            auto saving = h.start("provider_key_set", args_of(R"({"request":{"profileId":"p1","providerId":"kimi",
                                                              "keyName":"main","secret":"sk-1"}})"));
            const std::string id = R"("id":"1734000000000_abc123")";
            const auto started = std::chrono::steady_clock::now();
            EXPECT_TRUE(h.invoke("sessions_create_meta", args_of("{" + id + R"(,"metaRaw":"{}"})")).ok);
            EXPECT_TRUE(h.invoke("sessions_append", args_of("{" + id + R"(,"line":"{\"role\":\"assistant\"}"})")).ok);
            EXPECT_TRUE(h.invoke("app_shutdown_safely", json::Object{}).ok);
            EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
            EXPECT_NE(saving.wait_for(0s), std::future_status::ready)
                << "the key save was expected to be still waiting";
            EXPECT_TRUE(
                std::filesystem::exists(vault::hot_file(h.dir.path(), vault::kCloseReceipt, vault::today_key())));
            EXPECT_EQ(h.invoke("sessions_load", args_of("{" + id + R"(,"scope":"active"})")).text,
                      R"(["{\"role\":\"assistant\"}"])");

            ASSERT_EQ(saving.wait_for(kDeadline + 5s), std::future_status::ready);
            testing::CallResult saved = saving.get();
            EXPECT_FALSE(saved.ok);
            EXPECT_NE(saved.text.find("Secret Service did not answer within"), std::string::npos) << saved.text;
        }
        secrets::set_secret_store_for_tests(nullptr);
    });
}

}  // namespace
}  // namespace ormalux::commands::provider_keys
