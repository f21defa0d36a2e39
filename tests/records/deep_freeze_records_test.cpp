/*
 * Tests how the saved state, the profile requests and answers, and the persona files are written
 * as JSON and read back, down to the exact error texts. Reading is tested on two paths: one parses
 * the text into a JSON value and converts that, the other reads the record straight from the text
 * and adds a line and column to its errors. The state cases start from a small valid document into
 * which `doc` splices extra members, so a case spells out little more than the part it tests. Case
 * tables pair an input with `ok` or the full error message, which makes the wording of the
 * messages part of what is tested.
 */
#include <gtest/gtest.h>

#include "records/deep_freeze_records.h"
#include "records/json/parse.h"
#include "records/persona.h"
#include "records/workspace_requests.h"
#include "util/files.h"

using namespace ormalux;
using namespace ormalux::records;

namespace {

// The 13 required preferences, as JSON members.
const std::string kRequiredPrefs =
    R"("locale":"en","themeMode":"t","accent":"a","fontFamily":"f","fontSize":"md","textScale":100,)"
    R"("dyslexiaAssist":false,"reducedMotion":false,"lockoutTimeout":10,"idleLockScreen":true,)"
    R"("lastActiveModule":"m","focusDeckVisible":true,"chatMode":"local")";
// Holds the four required profile members and no linked account, so reading it also covers the
// absent case.
const std::string kProfile =
    R"({"profileId":"p","displayName":"","authStatus":"signed_out","hasLocalCredential":false})";

// Joins the parts as plain text. Both extras land directly behind a finished member, so they must
// be empty or start with a comma: `,"windowX":null` ends up inside `preferences`, while
// `top_extra` follows the profile at the top level. The profile may be any JSON value, which lets
// cases pass an array or a bare string in its place. Consent is absent unless `top_extra` adds it.
std::string doc(const std::string& prefs_extra = "", const std::string& top_extra = "",
                const std::string& profile = kProfile) {
    return R"({"schemaVersion":1,"aiConsentVersion":"1.0","preferences":{)" + kRequiredPrefs + prefs_extra +
           "},\"profile\":" + profile + top_extra + "}";
}

// Reads a document from a JSON value (the `state` argument).
std::string from_value(const std::string& text) {
    auto v = json::parse(text);
    // The prefix keeps a syntax error in a test's own JSON apart from an error of the record
    // reader, which is what the cases compare.
    if (!v) return "PARSE " + v.error();
    auto s = json::from_value<records::DeepFreezeState>(*v);
    return s ? "ok" : s.error();
}

// Reads the record without building a JSON value first. Duplicate members and positions in the
// text are checked through this path.
std::string from_text(const std::string& text) {
    auto s = json::from_text<records::DeepFreezeState>(text);
    return s ? "ok" : s.error();
}

}  // namespace

TEST(ShellStateRecords, DefaultDocumentIsWrittenByteForByte) {
    // Compares whole texts, so a changed default value, member order, indent or line end fails
    // here until the fixture is changed to match.
    EXPECT_EQ(json::write_indented(default_deep_freeze_state()),
              *read_file(ORMALUX_SOURCE_DIR "/tests/fixtures/workspace/deep-freeze-state.default.json"));
}

TEST(ShellStateRecords, FullDocumentRoundTripsThroughBothForms) {
    DeepFreezeState s = default_deep_freeze_state();
    s.preferences.custom_persona_paths = {"/a/b.json", "c \"d\""};
    // The lowest 32-bit int. It is written as a subtraction because 2147483648 does not fit an
    // int, so a plain minus sign in front of it would not give an int constant.
    s.preferences.window_x = -2147483647 - 1;
    // The largest u32; one more, 4294967296, is refused in the error table below.
    s.preferences.window_width = 4294967295u;
    s.preferences.privacy_filter.pii_bypass_expires_at = -1;
    s.preferences.privacy_filter.pii_bypass_duration_days = 365;
    // One of the five boxes is false, so a writer or reader that swaps it with another box breaks
    // the final comparison.
    s.consent =
        ConsentRecord{"1.0", "local-x", "2026-01-01T00:00:00.000Z", "th", "0.1.0", {true, true, true, false, true}};
    s.profile.auth_status = AuthStatus::SessionExpired;
    // The empty third member, the display email, has to survive the round trip as empty.
    s.profile.linked_account = LinkedAccountState{"prov", "acc", std::nullopt, "when"};

    std::string pretty = json::write_indented(s);
    // The sought text starts in the middle of the indent: the member sits at four spaces, its
    // elements at six and the closing bracket at four again. The second path also shows that
    // quotes are escaped.
    EXPECT_NE(pretty.find("  \"customPersonaPaths\": [\n      \"/a/b.json\",\n      \"c \\\"d\\\"\"\n    ],\n"),
              std::string::npos);
    // An empty optional is written as `null` and keeps its place; it is not dropped from the
    // object.
    EXPECT_NE(pretty.find("\"displayEmail\": null,\n      \"linkedAt\""), std::string::npos);
    auto back = json::from_text<records::DeepFreezeState>(pretty);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);

    std::string compact = json::write_compact(s);
    // The first blank must be the one after `c` in the second persona path, one past the start of
    // the match. If that path were lost, `find` would return npos, adding 1 would wrap to 0, and
    // the check would fail as well, since index 0 holds the opening brace.
    EXPECT_EQ(compact.find_first_of(" \n"), compact.find("c \\\"d") + 1);  // white space only inside texts
    auto value = json::parse(compact);
    ASSERT_TRUE(value);
    // The indented text was read by the text reader; the compact one goes through a JSON value, so
    // one test covers both writers and both readers.
    auto from_value = json::from_value<records::DeepFreezeState>(*value);
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_EQ(*from_value, s);
}

// Absent is not the same as null here: a missing `sidebarOpen` or `privacyFilter` takes the value
// checked below, while an explicit null for either is an error in the next test.
TEST(ShellStateRecords, AbsentOptionalPreferencesTakeNeutralValues) {
    auto s = json::from_text<records::DeepFreezeState>(doc());
    ASSERT_TRUE(s) << s.error();
    const ShellPreferences& p = s->preferences;
    EXPECT_FALSE(p.sidebar_open);
    EXPECT_EQ(p.default_route_destination, "");
    EXPECT_EQ(p.default_inference_mode, "");
    EXPECT_EQ(p.privacy_filter, privacy_filter_preferences_default());
    EXPECT_FALSE(s->consent);
    EXPECT_FALSE(s->profile.linked_account);
}

// Checks the value path, whose messages carry no position. A wrong type or range is reported while
// members are being read, a missing member after that: `{"preferences":3}` complains about the 3
// although `schemaVersion` is absent too.
TEST(ShellStateRecords, ValueReaderErrors) {
    // `text` is a whole document and `want` is the exact result of `from_value`, with `ok` for
    // success.
    struct Case {
        std::string text;
        std::string want;
    };
    // Range cases sit one past the limit: 256 for u8, 65536 for u16, 4294967296 for u32,
    // 9223372036854775808 for i64. Records may also come as arrays in field order. Preferences
    // then need their 13 required elements and may stop there, yet a profile needs all 5, with
    // null for no linked account. A status may be a text or a map with one key and a null value.
    // The `textScale` case cuts out the 16 characters of the required member, so the appended
    // `100.0` is the one left; both documents share that offset because extras come later.
    const Case cases[] = {
        {doc(R"(,"telemetryVisibility":{"cpu":true},"privacyFilter":{"scrubberModel":"x","customPatternCount":0,"piiBypassEnabled":false,"confirmBypassEnabled":false,"injectionGuardModel":"g","activeLayers":["global"]})"),
         "ok"},
        {doc(R"(,"sidebarOpen":null)"), "invalid type: null, expected a boolean"},
        {doc(R"(,"windowX":null)"), "ok"},
        {doc(R"(,"windowWidth":-1)"), "invalid value: integer `-1`, expected u32"},
        {doc(R"(,"windowWidth":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
        {doc(R"(,"privacyFilter":null)"), "invalid type: null, expected struct PrivacyFilterPreferences"},
        {doc(R"(,"customPersonaPaths":null)"), "invalid type: null, expected a sequence"},
        {doc(R"(,"customPersonaPaths":[1])"), "invalid type: integer `1`, expected a string"},
        {doc(R"(,"privacyFilter":["s",4294967296,false,null,null,false,null,null,"g"])"),
         "invalid value: integer `4294967296`, expected u32"},
        {doc(R"(,"privacyFilter":["s",1,false,null,null,false,null,null])"),
         "invalid length 8, expected struct PrivacyFilterPreferences with 9 elements"},
        {doc(R"(,"privacyFilter":["s",1,false,null,null,false,null,null,"g",1])"),
         "invalid length 10, expected fewer elements in array"},
        {doc(R"(,"privacyFilter":{"scrubberModel":"x","customPatternCount":0,"piiBypassEnabled":false,"confirmBypassEnabled":false,"piiBypassExpiresAt":9223372036854775808})"),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {doc(R"(,"privacyFilter":{"customPatternCount":0,"piiBypassEnabled":false,"confirmBypassEnabled":false})"),
         "missing field `scrubberModel`"},
        {doc(R"(,"privacyFilter":{"scrubberModel":"x","customPatternCount":0,"piiBypassEnabled":false,"confirmBypassEnabled":false,"piiBypassDurationDays":65536,"injectionGuardModel":"g"})"),
         "invalid value: integer `65536`, expected u16"},
        {R"({"schemaVersion":256})", "invalid value: integer `256`, expected u8"},
        {R"({"schemaVersion":1.0})", "invalid type: floating point `1.0`, expected u8"},
        {R"({"schemaVersion":"1"})", "invalid type: string \"1\", expected u8"},
        {R"({"schemaVersion":1})", "missing field `aiConsentVersion`"},
        {doc("", "", R"({"profileId":"p","displayName":"","authStatus":"Offline","hasLocalCredential":false})"),
         "unknown variant `Offline`, expected one of `signed_out`, `signed_in_placeholder`, `offline`, "
         "`session_expired`, `consent_required`"},
        {doc("", "", R"({"profileId":"p","displayName":"","authStatus":{"offline":null},"hasLocalCredential":false})"),
         "ok"},
        {doc("", "", R"({"profileId":"p","displayName":"","authStatus":{"offline":1},"hasLocalCredential":false})"),
         "invalid type: integer `1`, expected unit"},
        {doc("", "", R"({"profileId":"p","displayName":"","authStatus":{},"hasLocalCredential":false})"),
         "invalid value: map, expected map with a single key"},
        {doc("", "", R"({"profileId":"p","displayName":"","authStatus":2,"hasLocalCredential":false})"),
         "invalid type: integer `2`, expected string or map"},
        {doc("", "", R"({"profileId":"p","displayName":"","authStatus":"offline"})"),
         "missing field `hasLocalCredential`"},
        {doc("", "", R"(["p","","offline",false])"),
         "invalid length 4, expected struct LocalProfileState with 5 elements"},
        {doc("", "", R"(["p","","offline",false,null])"), "ok"},
        {doc("", "", R"("p")"), "invalid type: string \"p\", expected struct LocalProfileState"},
        {doc("", R"(,"consent":false)"), "invalid type: boolean `false`, expected struct ConsentRecord"},
        {doc("", R"(,"consent":{"version":1})"), "invalid type: integer `1`, expected a string"},
        {doc("",
             R"(,"consent":{"version":"1.0","userId":"u","acceptedAt":"t","locale":"en","checkboxes":[true,true,true,true,true]})"),
         "missing field `appVersion`"},
        {doc("", R"(,"consent":["1.0","u","t","en","0.1.0",[true,true,true,true]])"),
         "invalid length 4, expected struct ConsentCheckboxes with 5 elements"},
        {doc("",
             R"(,"consent":["1.0","u","t","en","0.1.0",{"aiDisclosure":true,"localProcessing":true,"externalApiRedaction":true,"executionRisks":"true","rightsAcknowledged":true}])"),
         "invalid type: string \"true\", expected a boolean"},
        {"[1,\"1.0\",[" + std::string(R"("en","t","a","f","md",100,false,false,10,true,"m",true,"local")") + "],null," +
             kProfile + "]",
         "ok"},
        {"[1,\"1.0\",[" + std::string(R"("en","t","a","f","md",100,false,false,10,true,"m",true)") + "],null," +
             kProfile + "]",
         "invalid length 12, expected struct ShellPreferences with 35 elements"},
        {"[1,\"1.0\",{" + kRequiredPrefs + "},null," + kProfile + ",1]",
         "invalid length 6, expected fewer elements in array"},
        {"[1,\"1.0\",{" + kRequiredPrefs + "}]", "invalid length 3, expected struct DeepFreezeState with 5 elements"},
        {R"("state")", "invalid type: string \"state\", expected struct DeepFreezeState"},
        {doc(R"(,"textScale":100.0)").replace(doc().find("\"textScale\":100,"), 16, ""),
         "invalid type: floating point `100.0`, expected u16"},
        {"{\"preferences\":3}", "invalid type: integer `3`, expected struct ShellPreferences"},
    };
    // Printing the input tells which case failed, as the loop goes on after a mismatch.
    for (const auto& c : cases) EXPECT_EQ(from_value(c.text), c.want) << c.text;
}

// Lines count from 1, and the column is how far the reader has got in the current line, so it is 0
// right after a line break. A byte order mark is not skipped, but blanks and line breaks after the
// document are accepted.
TEST(ShellStateRecords, TextReaderErrorsCarryTheirPosition) {
    struct Case {
        std::string text;
        // Empty means that some error must come; the checks after the loop then compare how its
        // message starts.
        std::string want;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\n", "EOF while parsing a value at line 2 column 0"},
        {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
        {doc() + "  \n", "ok"},
        {doc() + " {}", ""},
        {"{\"schemaVersion\":1,\"schemaVersion\":1}", "duplicate field `schemaVersion` at line 1 column 34"},
        {doc("", "", R"({"profileId":"p","profileId":"q"})"), ""},
        {doc("", "", R"({"profileId":"p","displayName":"","authStatus":1,"hasLocalCredential":false})"), ""},
        {"{\"schemaVersion\":1,\n\"aiConsentVersion\":\"1.0\"}", "missing field `preferences` at line 2 column 25"},
    };
    for (const auto& c : cases) {
        std::string got = from_text(c.text);
        if (c.want.empty())
            EXPECT_NE(got, "ok") << c.text;
        else
            EXPECT_EQ(got, c.want) << c.text;
    }
    // `rfind` with position 0 can match at the very start and nowhere else, so this is a test for
    // a prefix. The column is left out because it depends on the length of the text that `doc`
    // builds.
    EXPECT_EQ(from_text(doc() + " {}").rfind("trailing characters at line 1 column ", 0), 0u);
    EXPECT_EQ(from_text(doc("", "", R"({"profileId":"p","profileId":"q"})"))
                  .rfind("duplicate field `profileId` at line 1 column ", 0),
              0u);
    // For a number as status the text reader says `expected value`, whereas the value reader names
    // the integer and what it expected. The two paths need not agree in wording.
    EXPECT_EQ(from_text(doc("", "", R"({"profileId":"p","displayName":"","authStatus":1,"hasLocalCredential":false})"))
                  .rfind("expected value at line 1 column ", 0),
              0u);
}

TEST(ShellStateRecords, ProfileRequestsAndAnswers) {
    // Puts both members into one text so that a single comparison shows them. The first case
    // proves that blanks around the name are kept, that an empty password is accepted and that the
    // unknown `remember` is ignored.
    auto req = [](const char* text) {
        auto r = json::from_value<records::CreateLocalProfileRequest>(*json::parse(text));
        return r ? "ok:" + r->display_name + "/" + r->password : r.error();
    };
    EXPECT_EQ(req(R"({"displayName":" a ","password":"","remember":true})"), "ok: a /");
    EXPECT_EQ(req(R"({})"), "missing field `displayName`");
    EXPECT_EQ(req(R"(["n","p"])"), "ok:n/p");
    EXPECT_EQ(req(R"("n")"), "invalid type: string \"n\", expected struct CreateLocalProfileRequest");
    auto verify = [](const char* text) {
        auto r = json::from_value<records::VerifyLocalProfileRequest>(*json::parse(text));
        return r ? "ok:" + r->password : r.error();
    };
    EXPECT_EQ(verify(R"(["pw"])"), "ok:pw");
    // The message takes the singular, `1 element`, when the record has one field.
    EXPECT_EQ(verify(R"([])"), "invalid length 0, expected struct VerifyLocalProfileRequest with 1 element");
    EXPECT_EQ(verify(R"(["a","b"])"), "invalid length 2, expected fewer elements in array");
    EXPECT_EQ(verify(R"({"password":5})"), "invalid type: integer `5`, expected a string");

    // Default-built records are written here. The status uses names with underscores while the
    // report below uses camel case, so the names can't be derived from one common rule.
    EXPECT_EQ(
        json::write_compact(records::ShellStatus{}),
        R"({"phase":3,"local_first":true,"feature_code_enabled":true,"auth_boundary_enabled":true,"ai_consent_version":"1.0"})");
    EXPECT_EQ(json::write_compact(records::SelfHealingReport{}),
              R"({"repaired":false,"auditVaultClean":true,"warnings":[],"created":[]})");
    EXPECT_EQ(json::write_compact(std::vector<records::SessionListEntry>{}), "[]");
    // The metadata is itself JSON text but is carried as a string and escaped once more, not
    // embedded as an object. It holds a real line break, which comes out as `\n`.
    EXPECT_EQ(json::write_compact(std::vector<records::SessionListEntry>{{"1734000000000_abc123", "{\"t\":\"a\nb\"}"}}),
              R"([{"id":"1734000000000_abc123","metaRaw":"{\"t\":\"a\nb\"}"}])");
}

// `description` may be missing, but null is refused, and unknown members such as `extra` are
// skipped. The nested prompts follow the same rules and may also be an array.
TEST(PersonaRecords, ReadersFollowTheRecordRules) {
    auto read = [](const std::string& text) {
        auto p = json::from_value<records::CustomPersonaFile>(*json::parse(text));
        return p ? "ok" : p.error();
    };
    const std::string prompts = R"({"answerer":"a","planner":"p","revoicer":"r"})";
    EXPECT_EQ(read(R"({"id":"x","displayName":"d","icon":"i","colorAccent":"c","extra":1,"prompts":)" + prompts + "}"),
              "ok");
    EXPECT_EQ(read(R"({"id":"x","displayName":"d","icon":"i","colorAccent":"c","description":null,"prompts":)" +
                   prompts + "}"),
              "invalid type: null, expected a string");
    EXPECT_EQ(
        read(R"({"id":"x","displayName":"d","icon":"i","colorAccent":"c","prompts":{"answerer":"a","planner":"p"}})"),
        "missing field `revoicer`");
    EXPECT_EQ(read(R"({"id":"x","displayName":"d","icon":"i","colorAccent":"c","prompts":["a","p","r"]})"), "ok");
    EXPECT_EQ(read(R"({"id":"x","displayName":"d","icon":"i","colorAccent":"c","prompts":"a"})"),
              "invalid type: string \"a\", expected struct PersonaPromptsFile");
    EXPECT_EQ(read(R"(["x","d","i","c","","s"])"),
              "invalid length 6, expected struct CustomPersonaFile with 7 elements");
    // The reported length is the index of the first required element that is missing, not the size
    // of the array. With four elements, the description and the sixth one may be absent, so the
    // reader gets as far as index 6, the prompts. With three elements it already stops at index 3,
    // the colour.
    EXPECT_EQ(read(R"(["x","d","i","c"])"), "invalid length 6, expected struct CustomPersonaFile with 7 elements");
    EXPECT_EQ(read(R"(["x","d","i"])"), "invalid length 3, expected struct CustomPersonaFile with 7 elements");
    EXPECT_EQ(read(R"(["x","d","i","c","","s",["a","p","r"],1])"),
              "invalid length 8, expected fewer elements in array");

    auto p = json::from_value<records::CustomPersonaFile>(
        *json::parse(R"({"id":"x","displayName":"d","icon":"i","colorAccent":"c","prompts":)" + prompts + "}"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->description, "");
    // Writes a persona that was read without a description and reads it again, so the filled-in
    // empty text must not change the record.
    auto again = json::from_value<records::CustomPersonaFile>(*json::parse(json::write_indented(*p)));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *p);
    EXPECT_EQ(json::write_compact(records::PersonaWriteResult{"/p/x.json"}), R"({"path":"/p/x.json"})");
    EXPECT_EQ(json::write_compact(std::vector<records::PersonaListEntry>{}), "[]");
}
