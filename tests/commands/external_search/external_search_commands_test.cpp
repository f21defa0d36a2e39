// external_search through the dispatcher: routing, argument errors and the
// AdapterError as the command's error value.
#include "commands/external_search/external_search_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "bridge/dispatcher.h"
#include "fakes/fake_providers.h"
#include "records/json/parse.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"

namespace ormalux::commands::external_search {
namespace {

using namespace std::chrono_literals;

// Sends search requests through a real dispatcher and compares the answer, success flag and text,
// with what the page would receive. The search helper blocks on a future that the dispatcher's
// callback fills, so each call is complete when it returns. No key is stored, so no request gets
// as far as a provider, and the two fakes serve to show that nothing connected to them. The
// destructor waits for idle because the fakes are destroyed before the dispatcher.
class ExternalSearchCommand : public ::testing::Test {
protected:
    ExternalSearchCommand() : app(dir.path()), dispatcher(app) {
        Endpoints e = brave.endpoints();
        e.tavily_root = tavily.root();
        register_external_search_commands(dispatcher, e);
    }
    ~ExternalSearchCommand() override { dispatcher.wait_idle(10s); }

    std::pair<bool, std::string> search(const std::string& request_json) {
        std::promise<std::pair<bool, std::string>> p;
        auto f = p.get_future();
        dispatcher.invoke("external_search", json::parse(R"({"request":)" + request_json + "}").value(),
                          [&p](const bridge::Answer& a) {
                              p.set_value({a.ok(), a.text()});
                          });
        return f.get();
    }

    testing::TempDir dir;
    testing::RecordingAppHandle app;
    bridge::Dispatcher dispatcher;
    testing::FakeBrave brave;
    testing::FakeTavily tavily;
};

TEST_F(ExternalSearchCommand, RoutesByTheExactProviderId) {
    // The endpoint for this provider is set in the fixture, yet the id is refused: routing decides
    // before any address is used.
    auto [ok, text] = search(R"({"profileId":"p1","providerId":"tavily","query":"q"})");
    EXPECT_FALSE(ok);
    EXPECT_EQ(
        text,
        R"({"detail":"external_search: provider 'tavily' not wired","kind":"not_configured","provider_id":"tavily"})");
    // An empty profile and a free-form options object pass the argument check, so this failure
    // comes from the key lookup.
    std::tie(ok, text) = search(R"({"profileId":"","providerId":"brave_search","query":"q","options":{"x":1}})");
    EXPECT_FALSE(ok);
    // A rejection value reaches the page with its keys byte-sorted.
    EXPECT_EQ(text.rfind(R"({"detail":"list_active_keys failed: )", 0), 0u) << text;
    // Start and end are compared apart, which leaves the cause in the middle open.
    EXPECT_TRUE(text.ends_with(R"(","kind":"not_configured","provider_id":"brave_search"})")) << text;
    EXPECT_EQ(brave.server().connections() + tavily.server().connections(), 0u);
    EXPECT_TRUE(app.events().empty());
}

TEST_F(ExternalSearchCommand, AnUnreadableRequestIsRefusedByTheBridge) {
    auto [ok, text] = search(R"({"profileId":"p1","providerId":"brave_search"})");
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, R"("invalid args `request` for command `external_search`: missing field `query`")");
}

}  // namespace
}  // namespace ormalux::commands::external_search
