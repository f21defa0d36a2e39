/*
 * Drives the load and save of the state document in a throwaway folder and compares both the
 * answers and the bytes left on disk. A test puts chosen bytes at the document's path, calls load
 * or save through the recording app handle, then reads the file back. Three values belong to the
 * program and not to the caller: the schema version, the consent version and the credential flag,
 * which follows from whether the credential file exists. Load corrects them only in its answer,
 * while save writes them out. Failures are compared as text, since the message with its position
 * is part of what is fixed here.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "data_folder_test.h"
#include "records/json/parse.h"
#include "support/fifo.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "workspace/deep_freeze_state.h"

using namespace ormalux;
using namespace ormalux::workspace;
using records::DeepFreezeState;
namespace fs = std::filesystem;

namespace {

class WorkspaceShellState : public ormalux::testing::DataFolderTest {
protected:
    fs::path state_file() const { return tmp.path() / "deep-freeze-state.json"; }
    fs::path credential() const { return tmp.path() / "security" / "local-profile-credential.txt"; }
    // Folds the result into one string, with "ok" for success, so a table can compare good and bad
    // documents in the same way.
    std::string load_error() {
        auto s = load_deep_freeze_state(app);
        return s ? "ok" : s.error();
    }
    // Looks only at the top level of the folder and answers paths in no fixed order, so a test
    // checks the count before it reads an element.
    std::vector<fs::path> corrupt_copies() const {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(tmp.path())) {
            if (e.path().filename().string().rfind("deep-freeze-state.json.corrupt-", 0) == 0)
                found.push_back(e.path());
        }
        return found;
    }
};

}  // namespace

TEST_F(WorkspaceShellState, MissingOrEmptyFileLoadsTheDefaultDocument) {
    // With a credential on disk a computed flag would be true, so the false expected below tells
    // the untouched default from a corrected document.
    put(credential(), "$argon2id$...");
    auto s = load_deep_freeze_state(app);
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, records::default_deep_freeze_state());
    EXPECT_FALSE(s->profile.has_local_credential);  // the default is answered unchanged
    // Loading must not create the document as a side effect.
    EXPECT_FALSE(fs::exists(state_file()));

    // A file of zero bytes counts as no document. One that holds only white space is a parse
    // error, as the table of load errors shows.
    put(state_file(), "");
    s = load_deep_freeze_state(app);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(*s, records::default_deep_freeze_state());
}

TEST_F(WorkspaceShellState, SaveWritesTheDocumentByteForByteAndOwnsThreeValues) {
    // Each of the three owned values is sent wrong: 3 must come back as 1, "2.5" as "1.0", and
    // true as false because there is no credential file. The locale is the caller's own and must
    // survive.
    DeepFreezeState sent = records::default_deep_freeze_state();
    sent.schema_version = 3;
    sent.ai_consent_version = "2.5";
    sent.profile.has_local_credential = true;  // no credential file exists
    sent.preferences.locale = "th";
    auto saved = save_deep_freeze_state(app, sent);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->schema_version, 1);
    EXPECT_EQ(saved->ai_consent_version, "1.0");
    EXPECT_FALSE(saved->profile.has_local_credential);

    // The expected document differs from the default in its locale alone, which proves that the
    // corrected values reach the file and not just the answer.
    DeepFreezeState expected = records::default_deep_freeze_state();
    expected.preferences.locale = "th";
    std::string golden = json::write_indented(expected);
    EXPECT_EQ(get(state_file()), golden);
    // These 23 bytes fix the two-space indent and the schema version as the first key. The next
    // check fixes that no line feed follows the closing brace.
    EXPECT_EQ(golden.substr(0, 23), "{\n  \"schemaVersion\": 1,");
    EXPECT_EQ(golden.back(), '}');

    // The opposite direction: false is sent while a file exists. Its content is no hash, so
    // existence alone decides the flag.
    put(credential(), "x");
    sent.profile.has_local_credential = false;
    saved = save_deep_freeze_state(app, sent);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->profile.has_local_credential);
    EXPECT_NE(get(state_file()).find("\"hasLocalCredential\": true"), std::string::npos);
}

TEST_F(WorkspaceShellState, LoadCorrectsCoreValuesWithoutRewritingTheFile) {
    DeepFreezeState stored = records::default_deep_freeze_state();
    stored.schema_version = 7;
    stored.ai_consent_version = "0.9";
    std::string text = json::write_indented(stored);
    // The text is kept so that the last check can show the file still holding 7 and "0.9" after a
    // load that answered 1 and "1.0".
    put(state_file(), text);
    put(credential(), "x");
    auto s = load_deep_freeze_state(app);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->schema_version, 1);
    EXPECT_EQ(s->ai_consent_version, "1.0");
    EXPECT_TRUE(s->profile.has_local_credential);
    EXPECT_EQ(get(state_file()), text);
}

TEST_F(WorkspaceShellState, LoadErrorsCarryTheReaderMessageAndPosition) {
    struct Case {
        std::string text;
        std::string want;
    };
    const Case cases[] = {
        {"\n", "Failed to parse Dovi Varoru state: EOF while parsing a value at line 2 column 0"},
        {"  ", "Failed to parse Dovi Varoru state: EOF while parsing a value at line 1 column 2"},
        {"\xef\xbb\xbf{}", "Failed to parse Dovi Varoru state: expected value at line 1 column 1"},
        {"{\"schemaVersion\":1,\n\"aiConsentVersion\":\"1.0\"}",
         "Failed to parse Dovi Varoru state: missing field `preferences` at line 2 column 25"},
        {"{\"schemaVersion\":-1}",
         "Failed to parse Dovi Varoru state: invalid value: integer `-1`, expected u8 at line 1 column 19"},
        {"{\"x\":\xff}", "Failed to read Dovi Varoru state: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        put(state_file(), c.text);
        EXPECT_EQ(load_error(), c.want) << c.text;
    }
    // White space after the document is accepted, a second value is not. Only the start of that
    // message is compared, because its line number depends on the length of the default document.
    std::string good = json::write_indented(records::default_deep_freeze_state());
    put(state_file(), good + "\n\t ");
    EXPECT_EQ(load_error(), "ok");
    put(state_file(), good + "{}");
    EXPECT_EQ(load_error().rfind("Failed to parse Dovi Varoru state: trailing characters at line ", 0), 0u);
}

TEST_F(WorkspaceShellState, SaveMovesAnUnreadableDocumentAsideFirst) {
    put(state_file(), "{\"schemaVersion\": 1, broken");
    auto saved = save_deep_freeze_state(app, records::default_deep_freeze_state());
    ASSERT_TRUE(saved) << saved.error();
    // The save succeeds although the old document cannot be parsed, and its bytes must survive
    // unchanged in exactly one file beside it.
    auto copies = corrupt_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(get(copies[0]), "{\"schemaVersion\": 1, broken");
    EXPECT_EQ(load_error(), "ok");

    // A readable document, or the empty one, is simply replaced.
    ASSERT_TRUE(save_deep_freeze_state(app, records::default_deep_freeze_state()));
    put(state_file(), "");
    ASSERT_TRUE(save_deep_freeze_state(app, records::default_deep_freeze_state()));
    // The count is still the one from the broken document, so neither of the last two saves set
    // anything aside.
    EXPECT_EQ(corrupt_copies().size(), 1u);
}

TEST_F(WorkspaceShellState, ArrayDocumentReadsAndIsWrittenAsAnObject) {
    auto value = json::parse(json::write_compact(records::default_deep_freeze_state()));
    ASSERT_TRUE(value);
    const auto& o = value->as_object();
    // The fields are given by position instead of by key, so the order of the elements matters;
    // the fourth slot is null.
    json::Array positional{o.at("schemaVersion"), o.at("aiConsentVersion"), o.at("preferences"), nullptr,
                           o.at("profile")};
    auto state = json::from_value<records::DeepFreezeState>(json::Value(positional));
    ASSERT_TRUE(state) << state.error();
    ASSERT_TRUE(save_deep_freeze_state(app, *state));
    EXPECT_EQ(get(state_file()), json::write_indented(records::default_deep_freeze_state()));
}

TEST_F(WorkspaceShellState, SavedDocumentsMatchTheirGoldenFiles) {
    const std::string fixtures = ORMALUX_SOURCE_DIR "/tests/fixtures/workspace/";
    ASSERT_TRUE(save_deep_freeze_state(app, records::default_deep_freeze_state()));
    EXPECT_EQ(get(state_file()), *read_file(fixtures + "deep-freeze-state.default.json"));

    // The page's document in compact form with its keys sorted, extra keys of
    // its own and stale core values, saved while a credential exists.
    std::string golden = *read_file(fixtures + "deep-freeze-state.saved.json");
    // Starts from the golden text and spoils it, so that saving has to lead back to the same
    // bytes: 4 and "0.9" are corrected, the unknown key is dropped and the flag is set again.
    auto sent = json::parse(golden);
    ASSERT_TRUE(sent);
    auto& top = sent->as_object();
    top["schemaVersion"] = json::Value(4);
    top["aiConsentVersion"] = json::Value("0.9");
    top["unknownTopLevel"] = json::Value(true);
    top["preferences"].as_object()["telemetryVisibility"] = json::Object{{"cpu", json::Value(true)}};
    top["preferences"].as_object()["privacyFilter"].as_object()["activeLayers"] = json::Array{json::Value("global")};
    top["profile"].as_object()["hasLocalCredential"] = json::Value(false);
    auto state = json::from_value<records::DeepFreezeState>(*sent);
    ASSERT_TRUE(state) << state.error();
    // The credential must be in place before the save, because the document sent says false and
    // the golden bytes are reached only with the flag computed as true.
    put(credential(), "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$aGFzaA");
    auto saved = save_deep_freeze_state(app, *state);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(get(state_file()), golden);
    auto loaded = load_deep_freeze_state(app);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, *saved);
}

TEST_F(WorkspaceShellState, AFifoInThePlaceOfTheDocumentIsAnErrorAtOnce) {
    ormalux::testing::make_fifo(state_file());
    // Opening a FIFO for reading normally waits for a writer, and none comes here. The load
    // therefore runs under a ten second limit, so that a blocking open fails the test instead of
    // hanging the run.
    auto r = ormalux::testing::returns_within(state_file(), std::chrono::seconds(10), [&] { return load_error(); });
    ASSERT_TRUE(r) << "load blocked on a FIFO";
    EXPECT_EQ(*r, "Failed to read Dovi Varoru state: not a regular file (a FIFO)");
}
