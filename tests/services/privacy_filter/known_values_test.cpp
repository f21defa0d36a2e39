// What a chat's turns replaced stays masked in its later turns: the scrub and
// reveal commands turn after turn over a temporary data folder, the way the
// page calls them.
#include <gtest/gtest.h>

#include <fstream>

#include "secrets/memory_secret_store.h"
#include "services/privacy_filter/map_store.h"
#include "services/privacy_filter/scrub.h"
#include "services/privacy_filter/scrub_request.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"

namespace ormalux::services::privacy_filter {
namespace {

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
        auto out = privacy_filter_scrub(app, app.registries().sidecar, request);
        EXPECT_TRUE(out.ok()) << out.error();
        return out.ok() ? std::move(out).value() : records::ScrubResult{};
    }
    std::string reveal(std::string turn, std::string text) {
        auto out =
            privacy_filter_reverse_substitute(app, {std::move(text), "chat_1", std::move(turn), "local-profile-1"});
        EXPECT_TRUE(out.ok()) << out.error();
        return out.ok() ? out->revealed_text : "";
    }

    testing::TempDir dir;
    testing::RecordingAppHandle app{dir.path()};
    secrets::MemorySecretStore store;
};

// Everything a scrub answered, which is what leaves.
std::string sent(const records::ScrubResult& r) {
    std::string all = r.clean_text;
    for (const std::string& c : r.clean_context.value_or(std::vector<std::string>{})) all += "\n" + c;
    return all;
}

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
                    app, {quoting(first.clean_context->front()), session, "t1", "local-profile-1"});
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

// A chat whose values cannot be read back sends nothing rather than
// something raw; a chat that has none needs no key.
TEST_F(PrivacyKnownValues, UnreadableKnownValuesFailTheScrub) {
    scrub("t1", "mail ann@example.org", {});
    store.fail_with("Secret Service unavailable");
    records::PrivacyFilterScrubRequest request{"plain words",         "chat_1",  "t2", "local-profile-1",
                                               "ORMA_PII_BUILTIN_v1", {"global"}};
    auto refused = privacy_filter_scrub(app, app.registries().sidecar, request);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "roundtrip key: Secret Service unavailable");
    // The key is looked up before any text, so a chat with nothing known fails alike.
    request.session_id = "chat_new";
    EXPECT_EQ(privacy_filter_scrub(app, app.registries().sidecar, request).error(),
              "roundtrip key: Secret Service unavailable");

    store.fail_with("");
    request.session_id = "chat_1";
    request.profile_id = "local-other-profile";
    auto wrong = privacy_filter_scrub(app, app.registries().sidecar, request);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error(), "decrypt: aead failure");
}

}  // namespace
}  // namespace ormalux::services::privacy_filter
