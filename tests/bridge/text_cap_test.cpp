// A command that states a cap refuses an oversized call from its JSON text,
// before any parse, in words that give the size and the cap (its own words
// where it has them); a call whose escapes decode within the cap is parsed
// and answered as before. Every command refuses a call above the bridge's one
// size, also one without a cap of its own.
#include <gtest/gtest.h>

#include <future>

#include "bridge/dispatcher.h"
#include "bridge/text_size.h"
#include "commands/register_all.h"
#include "support/closed_endpoints.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"

namespace ormalux::bridge {
namespace {

using namespace std::chrono_literals;

TEST(BridgeTextSize, CountsTheDecodedBytesOfStringValuesOnly) {
    const std::pair<std::string, size_t> cases[] = {
        {R"({})", 0},
        {R"({"key":"value"})", 5},
        {R"({"key" : "value", "n": 12, "t": true})", 5},
        {R"({"a":["xy","z"],"b":{"c":"d"}})", 4},
        {R"({"a":"\"\\\/\b\f\n\r\t"})", 8},
        {R"({"a":"\u0041\u00e9\u20ac"})", 1 + 2 + 3},
        {R"({"a":"\ud83d\ude00"})", 4},
        {"{\"a\":\"\xc3\xa9\xe2\x82\xac\"}", 5},
        {R"({"a\"b":"c:d"})", 3},
        {R"({"a":"unclosed)", 8},
        {R"({"a":"ends in \)", 9},
        {R"("bare")", 4},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(string_value_bytes(text), bytes) << text;
}

TEST(BridgeTextSize, TellsALoneSurrogateFromAPairAndFromEscapedBackslashes) {
    const std::pair<std::string, bool> cases[] = {
        {R"({"a":"\ud83d\ude00"})", false}, {R"({"a":"\u00e9\\ud83d"})", false}, {R"({"a":"\\\ud83d"})", true},
        {R"({"a":"\ud83d"})", true},        {R"({"a":"\ud83dx"})", true},        {R"({"a":"\ude00\ud83d"})", true},
        {R"({"a":"\ud83d\u0041"})", true},  {R"({"a":"\u12"})", false},
    };
    for (const auto& [text, lone] : cases) EXPECT_EQ(holds_lone_surrogate(text), lone) << text;
}

class BridgeTextCap : public ::testing::Test {
protected:
    BridgeTextCap() { register_all_commands(dispatcher, testing::closed_endpoints()); }

    Answer call(const std::string& name, std::string_view args_text) {
        std::promise<Answer> answered;
        dispatcher.invoke_text(name, args_text, [&](const Answer& a) { answered.set_value(a); });
        Answer a = answered.get_future().get();
        EXPECT_TRUE(dispatcher.wait_idle(30s));
        return a;
    }

    testing::TempDir dir;
    testing::RecordingAppHandle host{dir.path()};
    Dispatcher dispatcher{host};
};

TEST_F(BridgeTextCap, RefusesByTheTextsSizeBeforeParsing) {
    const size_t scrub_cap = (8u << 20) + (1u << 20), line_cap = 1u << 20;
    const std::string over_scrub(scrub_cap + 1, 'a'), over_line(line_cap + 1, 'b');
    auto refusal = [](const char* command, size_t bytes, size_t cap) {
        return "\"The arguments of " + std::string(command) + " hold too much text: " + std::to_string(bytes) +
               " bytes, at most " + std::to_string(cap) + " are taken at once. Send a shorter text.\"";
    };
    struct Case {
        const char* name;
        const char* command;
        std::string args;
        std::string answer;  // the JSON text the page receives
    };
    const Case cases[] = {
        // Cut short, so a parse would fail: the size answers first.
        {"an oversized scrub, not even JSON", "privacy_filter_scrub", R"({"request":{"text":")" + over_scrub,
         refusal("privacy_filter_scrub", scrub_cap + 1, scrub_cap)},
        {"an oversized scrub spread over its texts", "privacy_filter_scrub",
         R"({"request":{"text":")" + over_scrub.substr(10) + R"(","context":["0123456789"]}})",
         refusal("privacy_filter_scrub", scrub_cap + 1, scrub_cap)},
        {"an oversized interaction line", "interaction_log_append", R"({"jsonLine":")" + over_line + R"("})",
         "\"Interaction log line exceeds 1048576 byte cap (was 1048577 bytes)\""},
        // Escapes count as what they decode to: twice the cap of text, half of it escapes.
        {"escaped quotes within the cap", "interaction_log_append",
         R"({"jsonLine":")" +
             [&] {
                 std::string s;
                 for (size_t i = 0; i < line_cap; ++i) s += "\\\"";
                 return s;
             }() +
             R"("})",
         "null"},
        {"a command without a cap parses as before", "sessions_load", R"({"id": )", ""},
        // Below the bridge's size, a command's own checks answer.
        {"a 10 MB key name", "provider_key_remove",
         R"({"request":{"profileId":"p","providerId":"openai","keyName":")" + std::string(10'000'000, 'k') + R"("}})",
         "\"identifier_too_long\""},
        // Above it, any command is refused before its text is looked at.
        {"a session line above the bridge's size", "sessions_append",
         R"({"id":"1734000000000_abc123","line":")" + std::string(kMaxMessageBytes, 't') + R"("})",
         "\"" + message_too_large_text() + "\""},
        {"an interaction line above the bridge's size", "interaction_log_append",
         R"({"jsonLine":")" + std::string(kMaxMessageBytes, 'b') + R"("})", "\"" + message_too_large_text() + "\""},
    };
    for (const auto& c : cases) {
        Answer a = call(c.command, c.args);
        if (c.answer.empty()) {
            EXPECT_FALSE(a.ok()) << c.name;
            EXPECT_EQ(a.text().rfind("\"invalid args: ", 0), 0u) << c.name << ": " << a.text();
        } else {
            EXPECT_EQ(a.text(), c.answer) << c.name;
        }
    }
    EXPECT_TRUE(host.events().empty());
}

}  // namespace
}  // namespace ormalux::bridge
