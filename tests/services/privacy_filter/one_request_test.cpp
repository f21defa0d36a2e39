// A request's texts are scrubbed as one, the way the page sends them: the
// system text with its passages written as "[n] <path>: <text>", each passage
// also given with the document's text around it, the history and the new
// text. What any of them held leaves from none of them, whatever the label,
// the window, a key block's length or a number before a card; values the
// chat remembers are masked only as whole tokens.
#include <gtest/gtest.h>

#include <random>

#include "secrets/memory_secret_store.h"
#include "services/privacy_filter/map_key.h"
#include "services/privacy_filter/map_store.h"
#include "services/privacy_filter/scrub_request.h"
#include "services/privacy_filter/what_leaves.h"
#include "services/rag/chunk.h"
#include "support/fake_sidecar_env.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"

namespace ormalux::services::privacy_filter {
namespace {

using leaves::longest_piece;
using leaves::sent;

using records::PrivacyFilterPassage;

// A document's windows with the text around each, as a query hit has them.
std::vector<PrivacyFilterPassage> windows_of(const std::string& doc) {
    std::vector<PrivacyFilterPassage> out;
    const auto chunks = rag::chunk_text(doc);
    for (size_t i = 0; i < chunks.size(); ++i) {
        const size_t from = chunks[i].char_start, to = chunks[i].char_end;
        std::string before = from >= rag::kChunkStep ? doc.substr(from - rag::kChunkStep, rag::kChunkStep) : "";
        std::string after;
        if (i + 1 < chunks.size() && chunks[i + 1].char_end > to) after = doc.substr(to, chunks[i + 1].char_end - to);
        out.push_back({chunks[i].text, std::move(before), std::move(after)});
    }
    return out;
}

// The system text the page writes for the passages.
std::string system_with(const std::string& path, const std::vector<PrivacyFilterPassage>& passages) {
    std::string out = "You help.\n\nDocuments:\n";
    for (size_t i = 0; i < passages.size(); ++i)
        out += (i ? "\n\n[" : "[") + std::to_string(i + 1) + "] " + path + ": " + passages[i].text;
    return out;
}

class PrivacyOneRequest : public ::testing::Test {
protected:
    void SetUp() override { secrets::set_secret_store_for_tests(&store); }
    void TearDown() override { secrets::set_secret_store_for_tests(nullptr); }

    records::ScrubResult scrub(const std::string& session, const std::string& turn, std::string text,
                               std::vector<std::string> context = {}, std::vector<PrivacyFilterPassage> passages = {},
                               std::string model = "ORMA_PII_BUILTIN_v1", AppHandle* on = nullptr) {
        records::PrivacyFilterScrubRequest request{
            std::move(text),    session, turn, "local-profile-1", std::move(model), {"global"}, std::move(context),
            std::move(passages)};
        AppHandle& target = on ? *on : app;
        auto out = privacy_filter_scrub(target, target.registries().sidecar, target.registries().known_values, request);
        EXPECT_TRUE(out.ok()) << out.error();
        return out.ok() ? std::move(out).value() : records::ScrubResult{};
    }

    ormalux::testing::TempDir dir;
    ormalux::testing::RecordingAppHandle app{dir.path()};
    secrets::MemorySecretStore store;
};

// A passage holds each kind of value labelled; the question, a history
// message and a local answer of the same request hold it bare.
TEST_F(PrivacyOneRequest, AValueLabelledInOneTextIsMaskedBareInEveryOther) {
    const std::vector<std::pair<std::string, std::string>> kinds = {
        {"api_key = Zx9yW8vU7tS6rQ5pO4nM", "Zx9yW8vU7tS6rQ5pO4nM"},
        {"DB_PASSWORD=s3cr3tValue99", "s3cr3tValue99"},
        {"aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
         "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"},
        {"passport number: X1234567", "X1234567"},
        {"account id: 123456789012", "123456789012"},
        {"arn:aws:iam::210987654321:role/x", "210987654321"},
    };
    int n = 0;
    for (const auto& [labelled, value] : kinds) {
        SCOPED_TRACE(labelled);
        const std::vector<PrivacyFilterPassage> passages = {{"Settings\n" + labelled + "\nend of file", "", ""}};
        const std::string session = "chat_" + std::to_string(n++);
        auto out =
            scrub(session, "t1", "Is " + value + " still right?",
                  {system_with("notes.txt", passages), "What was " + value + " for?", "The file sets " + value + "."},
                  passages);
        EXPECT_EQ(sent(out).find(value), std::string::npos) << sent(out);
    }
}

// Remembered values of every length, later texts that hold them inside
// other words, numbers and placeholders: those leave as typed; the values
// themselves, beside punctuation, leave masked.
TEST_F(PrivacyOneRequest, RememberedValuesAreMaskedOnlyAsWholeTokens) {
    const std::string material = roundtrip_key_material(store).value();
    const RoundtripMap earlier = {
        {"[PERSON_01]", "Ann"},
        {"[PERSON_02]", "May"},
        {"[ENV_VAR_VALUE_01]", "summer"},
        {"[GENERIC_API_KEY_01]", "Zx9yW8vU7tS6rQ5pO4nM"},
        {"[EMAIL_01]", "ann.lee@example.org"},
        {"[CREDIT_CARD_01]", "4111 1111 1111 1111"},
        {"[ENV_VAR_VALUE_02]", "a"},
        {"[ENV_VAR_VALUE_03]", "1"},
        {"[ENV_VAR_VALUE_04]", "2024"},
        {"[ENV_VAR_VALUE_05]", "en"},
        {"[ENV_VAR_VALUE_06]", "true"},
    };
    ASSERT_TRUE(store_roundtrip_map(dir.path() / "vault", "chat_r", "t0", material, "local-profile-1", earlier).ok());
    // As typed, or as a chat that remembers nothing sends it.
    const std::vector<std::pair<std::string, std::string>> as_typed = {
        {"The Annual report", "The Annual report"},
        {"Maybe later", "Maybe later"},
        {"Plan the summertime party", "Plan the summertime party"},
        {"events", "events"},
        {"a plan", "a plan"},
        {"ping 10.1.2.3 now", "ping [IPV4_PRIVATE_01] now"},
        {"2024's budget is true to it", "2024's budget is true to it"},
        {"Write mail as [EMAIL_01].", "Write mail as [EMAIL_01]."},
    };
    const std::vector<std::pair<std::string, std::string>> masked = {
        {"Ann, call me", "Ann"},
        {"See you in summer.", "summer"},
        {"the key [Zx9yW8vU7tS6rQ5pO4nM]", "Zx9yW8vU7tS6rQ5pO4nM"},
        {"write to ann.lee@example.org", "ann.lee@example.org"},
        {"May I ask?", "May"},
    };
    int turn = 1;
    // The first later turn rebuilds the chat's record from its map; the
    // others read the record.
    for (const auto& [text, expected] : as_typed) {
        auto out = scrub("chat_r", "t" + std::to_string(turn++), text, {"You help."});
        EXPECT_EQ(out.clean_text, expected);
    }
    for (const auto& [text, value] : masked) {
        auto out = scrub("chat_r", "t" + std::to_string(turn++), text, {"You help."});
        EXPECT_EQ(out.clean_text.find(value), std::string::npos) << out.clean_text;
        EXPECT_NE(out.clean_text.find('['), std::string::npos) << out.clean_text;
    }

    // Short values a turn found are masked where found, and not in later turns.
    auto first = scrub("chat_s", "t1", "MODE=a\nN=5\nDB_PASSWORD=summer\nDEBUG=1");
    EXPECT_EQ(first.clean_text.find('='), 4u) << first.clean_text;
    for (const std::string text :
         {"What is a good plan for 2025?", "Plan the summertime party", "Write addresses as [EMAIL_01]."}) {
        auto out = scrub("chat_s", "t" + std::to_string(turn++), text, {"You help."});
        EXPECT_EQ(out.clean_text, text);
    }
}

// A settings file whose first line is NAME=value, written as the page
// writes passages: a 30-character one fits one window, a 700-character one
// takes two; alone and together, no value leaves.
TEST_F(PrivacyOneRequest, ASettingsFilesFirstLineIsFoundInEveryWindow) {
    const std::string tail(700 - 30 - 26, '#');
    const std::vector<std::pair<std::string, std::vector<std::string>>> documents = {
        {"DB_PASSWORD=Stg7PassWord2026\n", {"Stg7PassWord2026"}},
        {"DB_PASSWORD=Stg7PassWord2026\n" + tail + "\nAPI_TOKEN=Tk9mQ2wE5rT7yU1i\n",
         {"Stg7PassWord2026", "Tk9mQ2wE5rT7yU1i"}},
    };
    int n = 0;
    for (const auto& [doc, values] : documents) {
        const auto windows = windows_of(doc);
        std::vector<std::vector<PrivacyFilterPassage>> requests;
        for (const auto& w : windows) requests.push_back({w});
        requests.push_back(windows);
        for (const auto& passages : requests) {
            SCOPED_TRACE(std::to_string(doc.size()) + " characters, " + std::to_string(passages.size()) + " window(s)");
            auto out = scrub("chat_e" + std::to_string(n++), "t1", "What is in staging-env.txt?",
                             {system_with("staging-env.txt", passages)}, passages);
            for (const std::string& v : values) EXPECT_LT(longest_piece(sent(out), v), 6u) << sent(out);
        }
    }
}

// A 2,000-character key block in a 4,000-character document: no window
// gives away 16 characters of a key line, alone or with all the others.
TEST_F(PrivacyOneRequest, NoWindowOfAKeyBlockLeavesItsBody) {
    std::mt19937 rng(7);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::string> lines;
    std::string block = "-----BEGIN RSA PRIVATE KEY-----\n";
    while (block.size() < 1940) {
        std::string line;
        for (int i = 0; i < 64; ++i) line += alphabet[rng() % alphabet.size()];
        block += line + "\n";
        lines.push_back(line);
    }
    block += "-----END RSA PRIVATE KEY-----\n";
    std::string prose;
    while (prose.size() < 2000) prose += "The deploy notes say the staging host is rebuilt weekly. ";
    const std::string doc = prose.substr(0, 1000) + block + prose.substr(0, 4000 - 1000 - block.size());
    ASSERT_EQ(doc.size(), 4000u);
    const auto windows = windows_of(doc);
    std::vector<std::vector<PrivacyFilterPassage>> requests;
    for (const auto& w : windows) requests.push_back({w});
    requests.push_back(windows);
    int n = 0;
    for (const auto& passages : requests) {
        SCOPED_TRACE("request " + std::to_string(n));
        auto out = scrub("chat_k" + std::to_string(n++), "t1", "Which key does deploy.txt hold?",
                         {system_with("deploy.txt", passages)}, passages);
        for (const std::string& line : lines) ASSERT_LT(longest_piece(sent(out), line), 16u) << sent(out);
        // A block cut across passages is masked in each, and no passage's
        // heading goes with it.
        for (size_t k = 1; k <= passages.size(); ++k)
            EXPECT_NE(sent(out).find("[" + std::to_string(k) + "] deploy.txt: "), std::string::npos) << sent(out);
    }
}

std::string digits_of(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9')
            out += c;
        else if (c != ' ' && c != '-')
            out += '|';
    return out;
}

// A card or an IBAN right after another number: the checksum that fails on
// the longer run does not let the card inside it through.
TEST_F(PrivacyOneRequest, ACardAfterAnotherNumberIsFound) {
    const std::string card = "4111111111111111";
    const std::vector<std::string> cards = {
        "Ref 0100 4111 1111 1111 1111", "+1 415 555 0100 4111 1111 1111 1111",  "2026 4111 1111 1111 1111",
        "4111 1111 1111 1111 0100",     "order 12 4111-1111-1111-1111 shipped",
    };
    int n = 0;
    for (const std::string& text : cards) {
        auto out = scrub("chat_c" + std::to_string(n++), "t1", text);
        EXPECT_LT(longest_piece(digits_of(out.clean_text), card), 8u) << text << " -> " << out.clean_text;
    }
    for (const std::string text : {"Order 12345 DE89 3704 0044 0532 0130 00", "2026 GB82 WEST 1234 5698 7654 32",
                                   "Ref 77 DE89370400440532013000"}) {
        auto out = scrub("chat_c" + std::to_string(n++), "t1", text);
        EXPECT_EQ(out.clean_text.find("DE89"), std::string::npos) << out.clean_text;
        EXPECT_EQ(out.clean_text.find("GB82"), std::string::npos) << out.clean_text;
    }
}

// A local turn reads a settings file, and the end of a key block after it
// (whose end marker masks nothing of the settings passage); the runtime's
// answer quotes the password bare; the chat's next turn goes out with that
// answer in its history, and the password does not.
TEST_F(PrivacyOneRequest, ALocalTurnsPassagesAreRememberedForTheNextTurn) {
    const std::string key_end =
        std::string(64, 'Q') + "\n" + std::string(60, 'z') + "==\n-----END RSA PRIVATE KEY-----\nok";
    const std::vector<PrivacyFilterPassage> passages = {{"DB_PASSWORD=Stg7PassWord2026\nMODE=a\n", "", ""},
                                                        {key_end, std::string(64, 'W') + "\n", ""}};
    const std::string question = "What are the db password and the mode?";
    EXPECT_EQ(scrub("chat_l", "t1", question).clean_text, question);
    scrub("chat_l", "t1", question, {system_with("staging-env.txt", passages)}, passages);
    const std::string answer = "The staging password is Stg7PassWord2026 and the mode is a.";
    auto next = scrub("chat_l", "t2", "What is a good plan for 2025?", {"You help.", question, answer});
    EXPECT_EQ(sent(next).find("Stg7PassWord2026"), std::string::npos) << sent(next);
    EXPECT_NE(sent(next).find("and the mode is a."), std::string::npos) << sent(next);
}

// Three scrubs of one turn, as the page makes them: the question alone, the
// whole request (whose persona holds a literal placeholder the first scrub
// could not see), then the web results under the turn's map. The literal
// placeholder stays the model's; what was shown keeps its placeholders.
TEST_F(PrivacyOneRequest, LaterScrubsOfATurnKeepWhatWasShown) {
    auto question = scrub("chat_t", "t1", "mail ann@example.org");
    EXPECT_EQ(question.clean_text, "mail [EMAIL_01]");
    auto whole = scrub("chat_t", "t1", "mail ann@example.org", {"Write addresses like [EMAIL_01]."});
    EXPECT_EQ(whole.clean_text, "mail [EMAIL_02]");
    EXPECT_EQ(whole.clean_context->front(), "Write addresses like [EMAIL_01].");
    auto web = scrub("chat_t", "t1", "Web results: ask bo@example.net or ann@example.org", {"[EMAIL_01]"});
    EXPECT_EQ(web.clean_text, "Web results: ask [EMAIL_03] or [EMAIL_02]");
    auto revealed = privacy_filter_reverse_substitute(
        app, app.registries().known_values, {"[EMAIL_01], [EMAIL_02], [EMAIL_03]", "chat_t", "t1", "local-profile-1"});
    ASSERT_TRUE(revealed.ok()) << revealed.error();
    EXPECT_EQ(revealed->revealed_text, "[EMAIL_01], ann@example.org, bo@example.net");
}

// The sidecar reads each passage with its surroundings: a name the window's
// edge cuts is found whole, and the piece in the passage is masked.
TEST_F(PrivacyOneRequest, TheSidecarSeesAPassagesSurroundings) {
    ormalux::testing::FakeSidecarEnv env;
    env.configure(R"({"entities": {"Ada Lovelace": "PERSON"}})");
    std::string doc(491, 'x');
    for (size_t i = 7; i < doc.size(); i += 8) doc[i] = ' ';
    doc += " Ada Lovelace wrote the notes. ";
    doc += std::string(900 - doc.size(), 'y');
    const auto windows = windows_of(doc);
    ASSERT_GE(windows.size(), 2u);
    ASSERT_EQ(windows[1].text.substr(0, 5), "lace ") << "the cut is not at 500";
    for (const auto& w : windows) {
        auto out = scrub("chat_n", "t" + std::to_string(&w - windows.data()), "Who wrote it?",
                         {system_with("notes.txt", {w})}, {w}, "gliner_multi_pii_v1", &env.app());
        for (const std::string piece : {"Ada", "Love", "lace"})
            EXPECT_EQ(sent(out).find(piece), std::string::npos) << sent(out);
    }
}

}  // namespace
}  // namespace ormalux::services::privacy_filter
