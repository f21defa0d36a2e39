// Starting turns: the answer comes at once, the turn runs on its own task,
// and the safe shutdown's cancel ends running turns and waits for them.
#include "services/external_chat/chat_turns.h"

#include <gtest/gtest.h>

#include "fakes/fake_providers.h"
#include "records/json/parse.h"
#include "records/json/record.h"
#include "support/chat_deltas.h"
#include "support/temp_dir.h"

namespace ormalux::services::external_chat {
namespace {

using namespace std::chrono_literals;
using testing::FakeAnthropic;
using testing::FakeProvider;

// The default id t9 is the one spelled out in the expected JSON lines; the abort case passes its
// own ids so that its two turns can be told apart. The message list is an empty array.
records::ExternalChatStartRequest request(std::string provider, std::string turn_id = "t9") {
    records::ExternalChatStartRequest r;
    r.turn_id = std::move(turn_id);
    r.profile_id = "p1";
    r.provider_id = std::move(provider);
    r.model = "m";
    r.messages = json::parse("[]").value();
    return r;
}

class ChatTurns : public ::testing::Test {
protected:
    // The initializer reads dir.path(), so dir must stay declared before app. The body may use
    // fake and settings because all members are built before it runs.
    ChatTurns() : app(std::make_shared<testing::RecordingAppHandle>(dir.path())) {
        settings.endpoints = fake.endpoints();
        settings.keys = testing::fixed_key_lookup("sk");
    }
    // A turn still streaming when a case ends would deregister from a list
    // already destroyed.
    ~ChatTurns() override { EXPECT_TRUE(calls.close_and_join(5s)); }
    testing::TempDir dir;
    std::shared_ptr<testing::RecordingAppHandle> app;
    FakeAnthropic fake;
    ChatSettings settings;
    // Declared last, so it is the first member destroyed. The destructor's join runs before that,
    // also after cases that have already closed the list, so a second close_and_join must succeed
    // too.
    RunningCalls calls;
};

TEST_F(ChatTurns, TheAnswerEchoesTheTurnAndTheTurnStreamsOnItsOwnTask) {
    // Frames far apart, so that the answer comes before the turn could end
    // even on a loaded machine.
    fake.on("POST", FakeAnthropic::kPath, FakeProvider::sse_reply(FakeAnthropic::standard_turn(), 300ms));
    auto started = external_chat_start(app, settings, request("claude"), calls);
    ASSERT_TRUE(started);
    EXPECT_EQ(json::write_compact(*started), R"({"turnId":"t9","accepted":true})");
    // The whole turn makes four events, so fewer than four lines here shows that the call returned
    // while the turn was still streaming.
    EXPECT_LT(testing::chat_delta_lines(*app).size(), 4u);
    ASSERT_TRUE(app->wait_for([](const auto& events) { return events.size() == 4; }));
    // rfind with position 0 tests for a prefix, so the stop reason and the usage are left
    // unchecked.
    EXPECT_EQ(testing::chat_delta_lines(*app).back().rfind(R"({"kind":"stream_end","turn_id":"t9")", 0), 0u);
    EXPECT_TRUE(calls.close_and_join(5s));
}

TEST_F(ChatTurns, TheShutdownCancelsRunningTurnsAndWaitsForThem) {
    // The idle limit is far longer than the waits below, so a turn that ends in time was ended by
    // the cancel and not by the timeout.
    settings.idle_timeout = 60s;
    fake.on("POST", FakeAnthropic::kPath, FakeProvider::sse_reply({FakeAnthropic::message_start()}).stall());
    ASSERT_TRUE(external_chat_start(app, settings, request("claude"), calls));
    ASSERT_TRUE(external_chat_start(app, settings, request("claude"), calls));
    // One stream_start from each turn. Waiting for both puts the turns past their start, so the
    // cancel meets them while reading, which is why the expected detail begins with "stream read
    // failed".
    ASSERT_TRUE(app->wait_for([](const auto& events) { return events.size() == 2; }));
    EXPECT_EQ(calls.running(), 2u);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(calls.close_and_join(20s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);  // not the 60 s idle limit
    EXPECT_EQ(calls.running(), 0u);
    // Both turns carry the id t9, so they must close with this same line, and it is counted twice
    // below.
    const std::string cancelled =
        R"({"kind":"stream_error","turn_id":"t9","error":{"kind":"network","provider_id":"claude","detail":"stream read failed: request cancelled"}})";
    auto lines = testing::chat_delta_lines(*app);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), cancelled), 2) << lines.size();

    // A turn started after the shutdown began is cancelled at once.
    settings.endpoints.kimi_root = fake.root();
    ASSERT_TRUE(external_chat_start(app, settings, request("kimi"), calls));
    // The fifth event follows two starts and two errors: the late turn adds its error alone, with
    // no stream_start. Its detail lacks the "stream read failed" prefix.
    ASSERT_TRUE(app->wait_for([](const auto& events) { return events.size() == 5; }));
    EXPECT_EQ(
        testing::chat_delta_lines(*app).back(),
        R"({"kind":"stream_error","turn_id":"t9","error":{"kind":"network","provider_id":"kimi","detail":"request cancelled"}})");
}

TEST_F(ChatTurns, AnAbortEndsOnlyItsOwnTurn) {
    settings.idle_timeout = 60s;
    fake.on("POST", FakeAnthropic::kPath,
            testing::Reply::head(200, {{"Content-Type", "text/event-stream"}})
                .send(FakeAnthropic::message_start())
                .stall());
    ASSERT_TRUE(external_chat_start(app, settings, request("claude", "ta"), calls));
    ASSERT_TRUE(external_chat_start(app, settings, request("claude", "tb"), calls));
    ASSERT_TRUE(app->wait_for([](const auto& events) { return events.size() == 2; }));  // both stream_starts
    // An id that no running turn has, the empty one included, returns false and leaves both turns
    // running.
    EXPECT_FALSE(calls.abort_turn("tc"));
    EXPECT_FALSE(calls.abort_turn(""));
    EXPECT_TRUE(calls.abort_turn("ta"));
    ASSERT_TRUE(app->wait_for([](const auto& events) { return events.size() == 3; }));
    EXPECT_EQ(
        testing::chat_delta_lines(*app).back(),
        R"({"kind":"stream_error","turn_id":"ta","error":{"kind":"network","provider_id":"claude","detail":"stream read failed: request cancelled"}})");
    // tb streamed on until its own abort.
    EXPECT_TRUE(calls.abort_turn("tb"));
    // Four events are two starts and two errors. That the abort of tb returned true shows its turn
    // was still registered after ta had ended.
    ASSERT_TRUE(app->wait_for([](const auto& events) { return events.size() == 4; }));
    EXPECT_EQ(testing::chat_delta_lines(*app).back().rfind(R"({"kind":"stream_error","turn_id":"tb")", 0), 0u);
    EXPECT_TRUE(calls.close_and_join(5s));
}

}  // namespace
}  // namespace ormalux::services::external_chat
