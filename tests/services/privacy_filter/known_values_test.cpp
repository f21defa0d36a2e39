// What a chat's turns replaced stays masked in its later turns: the scrub and
// reveal commands turn after turn over a temporary data folder, the way the
// page calls them.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "secrets/memory_secret_store.h"
#include "services/privacy_filter/map_key.h"
#include "services/privacy_filter/map_store.h"
#include "services/privacy_filter/scrub.h"
#include "services/privacy_filter/scrub_request.h"
#include "services/privacy_filter/what_leaves.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"

namespace ormalux::services::privacy_filter {
namespace {

using leaves::sent;

namespace fs = std::filesystem;

struct Kind {
    std::string name;
    std::string labelled;  // as the document holds it
    std::string value;     // what the answer quotes, without its label
};

// Found by their label, then by their shape.
const std::vector<Kind> kKinds = {
    {"api key", "api_key = Qw3eR5tY7uI9oP1aS2dF", "Qw3eR5tY7uI9oP1aS2dF"},
    {"aws secret", "aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
     "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"},
    {"env password", "\nDB_PASSWORD=hunter2-prod-77\n", "hunter2-prod-77"},
    {"passport", "passport number: X1234567", "X1234567"},
    {"aws account", "account id: 123456789012", "123456789012"},
    {"email", "mail ann.lee@example.org", "ann.lee@example.org"},
    {"public ip", "host 203.0.113.42", "203.0.113.42"},
    {"iban", "IBAN GB82 WEST 1234 5698 7654 32", "GB82 WEST 1234 5698 7654 32"},
    {"card", "card 4111 1111 1111 1111", "4111 1111 1111 1111"},
    {"phone", "ring +47 22 33 44 55", "+47 22 33 44 55"},
    {"ssn", "ssn 123-45-6789", "123-45-6789"},
    {"openai key", "sk-proj-abcdefghijklmnopqrstuvwxyz012345", "sk-proj-abcdefghijklmnopqrstuvwxyz012345"},
    {"github token", "ghp_abcdefghijklmnopqrstuvwxyz0123456789", "ghp_abcdefghijklmnopqrstuvwxyz0123456789"},
    {"mac", "mac 00:1A:2b:3C:4d:5E", "00:1A:2b:3C:4d:5E"},
};

class PrivacyKnownValues : public ::testing::Test {
protected:
    void SetUp() override { secrets::set_secret_store_for_tests(&store); }
    void TearDown() override { secrets::set_secret_store_for_tests(nullptr); }

    records::ScrubResult scrub(std::string turn, std::string text, std::vector<std::string> context,
                               std::string session = "chat_1") {
        records::PrivacyFilterScrubRequest request{std::move(text),   std::move(session),    std::move(turn),
                                                   "local-profile-1", "ORMA_PII_BUILTIN_v1", {"global"},
                                                   std::move(context)};
        auto out = privacy_filter_scrub(app, app.registries().sidecar, app.registries().known_values, request);
        EXPECT_TRUE(out.ok()) << out.error();
        return out.ok() ? std::move(out).value() : records::ScrubResult{};
    }
    std::string reveal(std::string turn, std::string text) {
        auto out = privacy_filter_reverse_substitute(app, app.registries().known_values,
                                                     {std::move(text), "chat_1", std::move(turn), "local-profile-1"});
        EXPECT_TRUE(out.ok()) << out.error();
        return out.ok() ? out->revealed_text : "";
    }

    testing::TempDir dir;
    testing::RecordingAppHandle app{dir.path()};
    secrets::MemorySecretStore store;
};

// Placeholders of a text, as an answer that quotes them all.
std::string quoting(std::string_view clean) {
    std::string answer = "It says";
    const auto forms = find_placeholder_forms(clean).value();
    for (const PlaceholderSpan& p : forms) answer += " " + std::string(clean.substr(p.start, p.end - p.start));
    return answer;
}

// An external turn reads the value in a passage and its answer quotes it; a
// local turn's runtime reads the passage as it is and quotes the value bare.
// Every later turn of the chat (a plain one; Retry and Regenerate, which go
// out after the history before the first attempt; Edit, with a new text)
// carries the answer as the user saw it, and none sends the value.
TEST_F(PrivacyKnownValues, AValueFoundOnceIsMaskedInEveryLaterTurn) {
    for (const Kind& kind : kKinds) {
        for (bool local : {false, true}) {
            SCOPED_TRACE(kind.name + (local ? ", local turn" : ", external turn"));
            const std::string session = "chat_" + std::to_string(&kind - kKinds.data()) + (local ? "_l" : "_e");
            const std::string system = "You help.\n\nDocuments:\n[1] notes.txt: the note: " + kind.labelled + " ok";
            const std::string question = "What does the note say?";
            auto first = scrub("t1", question, {system}, session);
            ASSERT_EQ(sent(first).find(kind.value), std::string::npos) << sent(first);
            const std::string answer = local ? "It says " + kind.value : [&] {
                auto out = privacy_filter_reverse_substitute(
                    app, app.registries().known_values,
                    {quoting(first.clean_context->front()), session, "t1", "local-profile-1"});
                EXPECT_TRUE(out.ok()) << out.error();
                return out->revealed_text;
            }();
            ASSERT_NE(answer.find(kind.value), std::string::npos) << answer;

            const std::vector<std::pair<std::string, std::vector<std::string>>> later = {
                {"and after that?", {"You help.", question, answer}},              // a plain turn
                {question, {"You help."}},                                         // Retry, Regenerate
                {"Say it again: " + kind.value, {"You help.", question, answer}},  // Edit
            };
            int turn = 2;
            for (const auto& [text, context] : later) {
                auto next = scrub("t" + std::to_string(turn++), text, context, session);
                EXPECT_EQ(sent(next).find(kind.value), std::string::npos) << sent(next);
            }
        }
    }
}

// The reveal of a later turn gives the user the value back; the known values
// of one chat are not another chat's, and they are stored encrypted.
TEST_F(PrivacyKnownValues, ALaterRevealRestoresAndChatsStayApart) {
    scrub("t1", "note: api_key = Qw3eR5tY7uI9oP1aS2dF", {});
    auto second = scrub("t2", "is Qw3eR5tY7uI9oP1aS2dF still valid?", {});
    EXPECT_EQ(second.clean_text, "is [GENERIC_API_KEY_01] still valid?");
    EXPECT_EQ(reveal("t2", "Yes, [GENERIC_API_KEY_01] is."), "Yes, Qw3eR5tY7uI9oP1aS2dF is.");

    auto other = scrub("t1", "is Qw3eR5tY7uI9oP1aS2dF still valid?", {}, "chat_2");
    EXPECT_EQ(other.clean_text, "is Qw3eR5tY7uI9oP1aS2dF still valid?");

    const fs::path known = known_values_path(dir.path() / "vault", "chat_1");
    ASSERT_TRUE(fs::exists(known));
    std::ifstream in(known, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("Qw3eR5tY7uI9oP1aS2dF"), std::string::npos);
}

// Chats that take turns each mask what they found and only that, although
// the values of the chat read last are kept ready between turns.
TEST_F(PrivacyKnownValues, ChatsTakingTurnsKeepTheirOwnValues) {
    const std::string a = "Qw3eR5tY7uI9oP1aS2dF", b = "hunter2-prod-77";
    scrub("t1", "note: api_key = " + a, {}, "chat_a");
    scrub("t1", "settings:\nDB_PASSWORD=" + b + "\n", {}, "chat_b");
    const std::string both = "is " + a + " the password beside " + b + "?";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::string turn = "t" + std::to_string(round + 2);
        const std::string in_a = scrub(turn, both, {}, "chat_a").clean_text;
        EXPECT_EQ(in_a, "is [GENERIC_API_KEY_01] the password beside " + b + "?");
        const std::string in_b = scrub(turn, both, {}, "chat_b").clean_text;
        EXPECT_NE(in_b.find("is " + a + " the password beside ["), std::string::npos) << in_b;
        EXPECT_EQ(in_b.find(b), std::string::npos) << in_b;
    }
}

// The record is a cache of the chat's maps: deleted, emptied, damaged, or
// never written (a chat from before it existed), it is rebuilt from them,
// the next turn masks every value they hold and goes on, and the record
// reads again afterwards.
TEST_F(PrivacyKnownValues, ALostOrDamagedRecordIsRebuiltFromTheMaps) {
    const fs::path vault = dir.path() / "vault";
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> damages = {
        {"deleted", [](const fs::path& p) { fs::remove(p); }},
        {"emptied", [](const fs::path& p) { std::ofstream(p, std::ios::trunc | std::ios::binary); }},
        {"one byte flipped",
         [](const fs::path& p) {
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekg(20);
             const char c = static_cast<char>(f.get());
             f.seekp(20);
             f.put(static_cast<char>(c ^ 0x01));
         }},
    };
    for (size_t i = 0; i <= damages.size(); ++i) {
        const std::string session = "chat_" + std::to_string(i);
        if (i < damages.size()) {
            SCOPED_TRACE(damages[i].first);
            scrub("t1", "note: api_key = Qw3eR5tY7uI9oP1aS2dF, mail ann@example.org", {}, session);
            ASSERT_TRUE(fs::exists(known_values_path(vault, session)));
            damages[i].second(known_values_path(vault, session));
        } else {
            SCOPED_TRACE("a chat from before the record");
            const std::string material = roundtrip_key_material(store).value();
            ASSERT_TRUE(store_roundtrip_map(
                            vault, session, "t1", material, "local-profile-1",
                            {{"[GENERIC_API_KEY_01]", "Qw3eR5tY7uI9oP1aS2dF"}, {"[EMAIL_01]", "ann@example.org"}})
                            .ok());
        }
        auto next = scrub("t2", "is Qw3eR5tY7uI9oP1aS2dF still the key of ann@example.org?", {"You help."}, session);
        EXPECT_EQ(next.clean_text, "is [GENERIC_API_KEY_01] still the key of [EMAIL_01]?");
        const std::string key = derive_turn_key(roundtrip_key_material(store).value(), "local-profile-1").value();
        // Read from the disk, not from what the host kept.
        KnownValuesCache fresh;
        auto record = load_known_values(fresh, vault, session, key, stored_map_digests(vault, session).value());
        ASSERT_TRUE(record.ok()) << record.error().text();
        ASSERT_TRUE(*record);
        EXPECT_EQ((*record)->known().count("Qw3eR5tY7uI9oP1aS2dF"), 1u);
    }
}

// A chat whose maps cannot be read sends nothing rather than something raw,
// and says what to do.
TEST_F(PrivacyKnownValues, MapsThatCannotBeReadStopTheTurn) {
    scrub("t1", "mail ann@example.org", {});
    records::PrivacyFilterScrubRequest request{"plain words",         "chat_1",  "t2", "local-other-profile",
                                               "ORMA_PII_BUILTIN_v1", {"global"}};
    auto refused = privacy_filter_scrub(app, app.registries().sidecar, app.registries().known_values, request);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              "The privacy filter cannot read what it kept of this chat (decrypt: aead failure), so it cannot tell "
              "what must stay masked. Unlock the keyring it was kept under, or go on in a new chat.");
}

// Without a keyring a chat that has nothing stored works, local or
// external, as long as nothing is found; a turn that must store a map says
// to start or unlock the keyring, and nothing is written.
TEST_F(PrivacyKnownValues, WithoutAKeyringOnlyATurnThatMustStoreFails) {
    store.fail_with("Secret Service unavailable");
    struct Case {
        std::string name, text;
        std::vector<std::string> context;
        bool runs;
    };
    const std::vector<Case> cases = {
        {"local turn", "What is a good plan for 2025?", {}, true},
        {"external turn", "and after that?", {"You help.", "What is a good plan?", "Start early."}, true},
        {"a value to store", "mail ann@example.org", {"You help."}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        records::PrivacyFilterScrubRequest request{c.text,     "chat_k", "t1", "local-profile-1", "ORMA_PII_BUILTIN_v1",
                                                   {"global"}, c.context};
        auto out = privacy_filter_scrub(app, app.registries().sidecar, app.registries().known_values, request);
        EXPECT_EQ(out.ok(), c.runs);
        if (out.ok())
            EXPECT_EQ(out->clean_text, c.text);
        else
            EXPECT_NE(out.error().find("Start or unlock the keyring"), std::string::npos) << out.error();
    }
    EXPECT_FALSE(fs::exists(dir.path() / "vault"));
}

// The record names its chat and the maps it was built from: one older than
// the maps (a crash between the map's write and the record's, a backup put
// back) or another chat's is rebuilt from this chat's maps.
TEST_F(PrivacyKnownValues, AStaleOrAnotherChatsRecordIsRebuilt) {
    const fs::path vault = dir.path() / "vault";
    const std::string a = "Qw3eR5tY7uI9oP1aS2dF", b = "Bb2ndValueQw8";
    auto read_bytes = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    auto put_back = [](const fs::path& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    };

    scrub("t1", "note: api_key = " + a, {}, "chat_old");
    const std::string older = read_bytes(known_values_path(vault, "chat_old"));
    scrub("t2", "settings:\nSECRET_TOKEN=" + b + "\n", {}, "chat_old");
    put_back(known_values_path(vault, "chat_old"), older);
    const std::string both = scrub("t3", "The values were " + a + " and " + b, {}, "chat_old").clean_text;
    EXPECT_EQ(both, "The values were [GENERIC_API_KEY_01] and [ENV_VAR_VALUE_01]");

    scrub("t1", "settings:\nSECRET_TOKEN=" + b + "\n", {}, "chat_other");
    put_back(known_values_path(vault, "chat_other"), read_bytes(known_values_path(vault, "chat_old")));
    const std::string other = scrub("t2", "The values were " + a + " and " + b, {}, "chat_other").clean_text;
    EXPECT_EQ(other, "The values were " + a + " and [ENV_VAR_VALUE_01]");
}

// A keyring that never answers: each ask would wait for the whole deadline.
class SilentKeyring : public secrets::SecretStore {
public:
    Result<std::string, secrets::SecretError> read(std::string_view) override { return silence(); }
    Status<secrets::SecretError> write(std::string_view, std::string_view, std::string_view) override {
        return silence();
    }
    Result<bool, secrets::SecretError> remove(std::string_view) override { return silence(); }
    int asked = 0;

private:
    Err<secrets::SecretError> silence() {
        ++asked;
        return {secrets::SecretError{secrets::SecretError::Kind::Backend, "Secret Service did not answer", true}};
    }
};

// Without a keyring a local turn answers: what it found is held for the
// run, its reveal and the chat's later turns use it, and the answer says it
// is not remembered after a restart. An external turn that must keep a map
// stops, in words, with nothing written.
TEST_F(PrivacyKnownValues, WithoutAKeyringALocalTurnAnswersAndHoldsWhatItFound) {
    store.fail_with("Secret Service unavailable");
    const std::string key = "Qw3eR5tY7uI9oP1aS2dF";
    auto turn = [&](std::string id, std::string text, std::vector<std::string> context, bool local) {
        records::PrivacyFilterScrubRequest request{
            std::move(text),       "chat_h",   std::move(id),     "local-profile-1",
            "ORMA_PII_BUILTIN_v1", {"global"}, std::move(context)};
        request.local = local;
        return privacy_filter_scrub(app, app.registries().sidecar, app.registries().known_values, request);
    };
    auto first = turn("t1", "What does the note say?", {"Documents:\n[1] note: api_key = " + key}, true);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(first->held_for_run);
    auto revealed = privacy_filter_reverse_substitute(
        app, app.registries().known_values, {"It is [GENERIC_API_KEY_01]", "chat_h", "t1", "local-profile-1"});
    ASSERT_TRUE(revealed.ok()) << revealed.error();
    EXPECT_EQ(revealed->revealed_text, "It is " + key);

    auto second = turn("t2", "Is " + key + " still valid?", {}, true);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second->clean_text, "Is [GENERIC_API_KEY_01] still valid?");

    auto external = turn("t3", "Is " + key + " still valid?", {"You help."}, false);
    ASSERT_FALSE(external.ok());
    EXPECT_NE(external.error().find("Start or unlock the keyring"), std::string::npos) << external.error();
    EXPECT_FALSE(fs::exists(dir.path() / "vault" / "scrubber-roundtrip"));
}

// A keyring that gives no answer in time is asked once in a run: a later
// turn stops at once instead of waiting as long again, and says to restart.
TEST_F(PrivacyKnownValues, AKeyringThatGivesNoAnswerIsAskedOnce) {
    SilentKeyring silent;
    secrets::set_secret_store_for_tests(&silent);
    for (const std::string id : {"t1", "t2"}) {
        records::PrivacyFilterScrubRequest request{"mail ann@example.org", "chat_s",   id,           "local-profile-1",
                                                   "ORMA_PII_BUILTIN_v1",  {"global"}, {"You help."}};
        auto out = privacy_filter_scrub(app, app.registries().sidecar, app.registries().known_values, request);
        ASSERT_FALSE(out.ok());
        EXPECT_NE(out.error().find("restart Ormalux and send again"), std::string::npos) << out.error();
    }
    EXPECT_EQ(silent.asked, 1);
    records::PrivacyFilterScrubRequest local{"mail ann@example.org", "chat_s",  "t3", "local-profile-1",
                                             "ORMA_PII_BUILTIN_v1",  {"global"}};
    local.local = true;
    auto out = privacy_filter_scrub(app, app.registries().sidecar, app.registries().known_values, local);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_TRUE(out->held_for_run);
    EXPECT_EQ(silent.asked, 1);
}

}  // namespace
}  // namespace ormalux::services::privacy_filter
