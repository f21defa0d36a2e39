// The vault and interaction-log commands through the dispatcher, as the page
// calls them.
#include <gtest/gtest.h>

#include <future>

#include "bridge/dispatcher.h"
#include "commands/interaction_log/interaction_log_commands.h"
#include "commands/vault/vault_commands.h"
#include "records/json/parse.h"
#include "records/json/writer.h"
#include "support/closed_endpoints.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"

namespace ormalux::commands::vault {
namespace {

// Calls the vault and interaction-log commands by name and compares the JSON text of their
// answers. Both sets are registered on one dispatcher over one temporary data folder, so a test
// can seal or append with one command and read the result back with another. Each test starts with
// an empty folder, and the tests rely on that: the first seal has position 0, and refused calls
// must leave no vault folder at all.
struct Reply {
    bool ok;
    std::string json;  // the answer's JSON text
};

class vault_commands : public ::testing::Test {
protected:
    void SetUp() override {
        register_vault_commands(dispatcher, ormalux::testing::closed_endpoints());
        commands::interaction_log::register_interaction_log_commands(dispatcher, ormalux::testing::closed_endpoints());
    }
    // Unlike the request, `args` is the whole argument object, so a command that expects a
    // "request" key must be given it here. The call blocks until the answer is set, which keeps
    // `done` alive for the callback.
    Reply call(const std::string& name, const std::string& args = "{}") {
        std::promise<Reply> done;
        dispatcher.invoke(name, json::parse(args).value(), [&](const bridge::Answer& a) {
            // An answer carries either finished JSON text or a JSON value. Both are brought to
            // text, so the tests can compare strings whichever form a command uses.
            std::string text = std::holds_alternative<bridge::JsonText>(a.payload())
                                   ? std::get<bridge::JsonText>(a.payload()).text
                                   : json::write_compact(std::get<json::Value>(a.payload()));
            done.set_value({a.ok(), text});
        });
        return done.get_future().get();
    }
    // The dispatcher is declared last so that it is destroyed before the app and the folder.
    testing::TempDir dir;
    testing::RecordingAppHandle app{dir.path()};
    bridge::Dispatcher dispatcher{app};
};

TEST_F(vault_commands, SealVerifyListAndReadBack) {
    Reply sealed = call("seal_audit_event", R"({"request":{"eventType":"audit.session.locked","riskTier":"medium"}})");
    ASSERT_TRUE(sealed.ok) << sealed.json;
    auto receipt = json::parse(sealed.json).value();
    EXPECT_EQ(receipt.find("chainPosition")->as_u64(), 0u);
    // The 41 characters stop inside the name of the time field, before a value that changes with
    // each run.
    EXPECT_EQ(sealed.json.substr(0, 41), R"({"eventType":"audit.session.locked","time)");

    EXPECT_EQ(call("verify_audit_vault").json, "true");
    Reply dates = call("vault_list_audit_dates");
    ASSERT_TRUE(dates.ok);
    auto list = json::parse(dates.json).value().as_array();
    ASSERT_EQ(list.size(), 1u);
    // Today's date is taken from the list and not from the clock, so it is the day the seal was
    // really filed under.
    const std::string today = list[0].as_string();

    Reply tail = call("audit_vault_read_tail", R"({"limit":200,"beforeTimestampMs":null})");
    ASSERT_TRUE(tail.ok);
    // The request gave no approval, and the line shows it as true. The hash must be the one the
    // receipt named.
    EXPECT_NE(
        tail.json.find(R"("riskTier":"medium","approved":true,"sealHash":")" + receipt.find("sealHash")->as_string()),
        std::string::npos);
    // Reading by date accepts a limit of 5000, while audit_vault_read_tail refuses 1001 in the
    // next test. With one line stored, both give the same text.
    EXPECT_EQ(call("vault_read_audit_tail_for_date", R"({"date":")" + today + R"(","limit":5000})").json, tail.json);
    // A seal without a payload adds neither an interaction date nor a meta entry.
    EXPECT_EQ(call("vault_list_interaction_dates").json, "[]");
    EXPECT_EQ(call("vault_read_meta_for_date", R"({"date":")" + today + R"("})").json, "[]");
}

TEST_F(vault_commands, ArgumentErrorsComeBeforeAnyWork) {
    // Each case is two pairs: the first holds the command and its arguments, the second the
    // expected message behind an unused empty string.
    const std::pair<const char*, const char*> cases[][2] = {
        {{"seal_audit_event", R"({"eventType":"audit.x"})"},
         {"",
          "invalid args `request` for command `seal_audit_event`: command seal_audit_event missing required key "
          "request"}},
        {{"seal_audit_event", R"({"request":{"profileId":"p"}})"},
         {"", "invalid args `request` for command `seal_audit_event`: missing field `eventType`"}},
        {{"audit_vault_read_tail", R"({"limit":2.5})"},
         {"",
          "invalid args `limit` for command `audit_vault_read_tail`: invalid type: floating point `2.5`, expected "
          "u32"}},
        {{"audit_vault_read_tail", R"({"limit":-1})"},
         {"", "invalid args `limit` for command `audit_vault_read_tail`: invalid value: integer `-1`, expected u32"}},
        {{"audit_vault_read_tail", R"({"limit":1001})"}, {"", "Audit read limit 1001 exceeds hard cap of 1000"}},
        {{"vault_read_interaction_tail_for_date", R"({"date":"2026-01-01"})"},
         {"",
          "invalid args `limit` for command `vault_read_interaction_tail_for_date`: command "
          "vault_read_interaction_tail_for_date missing required key limit"}},
        {{"vault_read_audit_tail_for_date", R"({"date":"2026-1-01","limit":1})"},
         {"", "Invalid date for cold path: 2026-1-01"}},
        {{"interaction_log_delete_session", R"({"sessionId":"short"})"}, {"", "invalid_id_length"}},
        {{"interaction_log_append", R"({"jsonLine":""})"}, {"", "Interaction log line is empty"}},
    };
    for (const auto& c : cases) {
        Reply r = call(c[0].first, c[0].second);
        EXPECT_FALSE(r.ok) << c[0].first;
        // The message goes through the JSON writer, because an error is answered as a JSON string.
        EXPECT_EQ(r.json, json::write_compact(json::Value(c[1].second))) << c[0].first;
    }
    // Holds for the calls with well-formed arguments too, such as the limit of 1001 or the date
    // 2026-1-01: they are refused before a folder is made.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "vault"));
}

TEST_F(vault_commands, InteractionLogRoundTripAndSealedExchange) {
    const std::string line = R"({"sessionId":"session_0001","timestampMs":17,"content":"q"})";
    // The line is JSON inside a JSON string, so the writer escapes its quotes instead of the text
    // being spliced in.
    EXPECT_EQ(call("interaction_log_append", json::write_compact(json::Value(json::Object{{"jsonLine", line}}))).json,
              "null");
    Reply session = call("interaction_log_read_session", R"({"sessionId":"session_0001","limit":null})");
    // The log answers an array of strings and not of objects: the line comes back character for
    // character as it was appended.
    EXPECT_EQ(session.json, json::write_compact(json::Array{line}));
    // A limit of 0 does not mean no lines, as the stored line is still returned.
    EXPECT_EQ(call("interaction_log_read_tail", R"({"limit":0})").json, session.json);
    EXPECT_EQ(call("interaction_log_delete_session", R"({"sessionId":"session_0001"})").json, "1");

    Reply sealed =
        call("privacy_filter_seal_event",
             R"({"request":{"eventType":"audit.ai_chat.send","inferenceModel":"m","scrubberModel":"s",)"
             R"("routeDestination":"local","userPiiBypass":false,"injectionGuardModel":"INJECTION_GUARD_OFF"}})");
    ASSERT_TRUE(sealed.ok) << sealed.json;
    Reply dates = call("vault_list_audit_dates");
    const std::string today = json::parse(dates.json).value().as_array()[0].as_string();
    Reply meta = call("vault_read_meta_for_date", R"({"date":")" + today + R"("})");
    // The payload's keys come back in alphabetical order and not as sent. injectionGuardModel
    // would stand right after inferenceModel, so this match also shows that INJECTION_GUARD_OFF is
    // left out of the payload.
    EXPECT_NE(
        meta.json.find(
            R"("payload":{"inferenceModel":"m","routeDestination":"local","scrubberModel":"s","userPiiBypass":false})"),
        std::string::npos);
    // The chain must still verify with a seal that carries a payload.
    EXPECT_EQ(call("verify_audit_vault").json, "true");
}

}  // namespace
}  // namespace ormalux::commands::vault
