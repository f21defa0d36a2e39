/*
 * Pins down the exact JSON that the key manifest and the provider defaults manifest are read from
 * and written to, and the requests that change the defaults. Tables of input and expected error go
 * through expect_text_reads for file text, whose errors end in a line and column, or through
 * expect_value_reads for command arguments, whose errors carry no position. Golden tests compare
 * written text byte for byte and read it back, so field order, spacing and left-out fields are
 * part of the contract. One test turns requests into scoped changes and applies them to a running
 * default, and the last one round-trips records holding extreme values.
 */
#include <gtest/gtest.h>

#include "record_cases.h"
#include "records/provider_manifests.h"

using namespace ormalux::records;
using namespace ormalux::records::testing;
using ormalux::json::write_compact;
using ormalux::json::write_indented;

namespace {

// Shared by the golden and the round-trip tests. The empty optional is what makes
// lastValidatedAtMs come out as null in the expected texts, so giving it a value here would break
// both goldens below.
const KeyManifestEntry kEntry{"p1", "claude", "main", 1700000000000, std::nullopt, KeyValidationStatus::unknown};

}  // namespace

TEST(ProviderManifestRecords, EmptyKeyManifestReadsAsDefaultAndWritesInFull) {
    // An empty array is accepted as well as an empty object because each field of the manifest has
    // a default. The third text shows that an unknown field is skipped along with its nested
    // value, and that blanks around the document do no harm.
    for (const char* text : {"{}", "[]", " { \"other\": [1, 2] } "}) {
        KeyManifest m = text_read<KeyManifest>(text);
        EXPECT_EQ(m, KeyManifest{}) << text;
        // The equality above would still hold if the default itself changed, so the number is
        // checked on its own: a file without schemaVersion counts as version 1, not 0.
        EXPECT_EQ(m.schema_version, 1u);
    }
    // Empty lists are written as [] on one line and are not left out, so a fresh file shows its
    // whole shape.
    EXPECT_EQ(write_indented(KeyManifest{}), "{\n  \"schemaVersion\": 1,\n  \"entries\": [],\n  \"activeKeys\": []\n}");
}

TEST(ProviderManifestRecords, KeyManifestFileGolden) {
    KeyManifest m;
    // A version other than the default shows that the number is carried through as it stands.
    // Reading neither rejects 7 nor resets it to 1.
    m.schema_version = 7;
    m.entries.push_back(kEntry);
    m.active_keys.push_back(ActiveKeyRef{"p1", "claude", "main"});
    const std::string file = write_indented(m);
    EXPECT_EQ(file,
              "{\n"
              "  \"schemaVersion\": 7,\n"
              "  \"entries\": [\n"
              "    {\n"
              "      \"profileId\": \"p1\",\n"
              "      \"providerId\": \"claude\",\n"
              "      \"keyName\": \"main\",\n"
              "      \"createdAtMs\": 1700000000000,\n"
              "      \"lastValidatedAtMs\": null,\n"
              "      \"lastValidationStatus\": \"unknown\"\n"
              "    }\n"
              "  ],\n"
              "  \"activeKeys\": [\n"
              "    {\n"
              "      \"profileId\": \"p1\",\n"
              "      \"providerId\": \"claude\",\n"
              "      \"keyName\": \"main\"\n"
              "    }\n"
              "  ]\n"
              "}");
    // The golden text must also be readable, so the writer and the reader are held to the same
    // field names and to the same form for null.
    EXPECT_EQ(text_read<KeyManifest>(file), m);
    EXPECT_EQ(write_compact(kEntry),
              R"({"profileId":"p1","providerId":"claude","keyName":"main","createdAtMs":1700000000000,)"
              R"("lastValidatedAtMs":null,"lastValidationStatus":"unknown"})");
}

TEST(ProviderManifestRecords, KeyManifestEntryEdgeCases) {
    // The column is that of the last character the reader had taken. With 1.5 the number ends at
    // column 65. A missing field is noticed only at the closing brace, here column 64, and a
    // repeated field at the closing quote of its second name, column 57. In array form all six
    // elements must be present, null included, and a seventh is reported where it starts, column
    // 31. lastValidatedAtMs may be absent from an object, and the status may be a plain string or
    // an object with the variant as its key and null as its value.
    expect_text_reads<KeyManifestEntry>({
        {R"({"profileId":"p","providerId":"c","keyName":"k","createdAtMs":-1,"lastValidationStatus":"unknown"})", ""},
        {R"({"profileId":"p","providerId":"c","keyName":"k","createdAtMs":1.5,"lastValidationStatus":"unknown"})",
         "invalid type: floating point `1.5`, expected i64 at line 1 column 65"},
        {R"({"profileId":"p","providerId":"c","keyName":"k","createdAtMs":1})",
         "missing field `lastValidationStatus` at line 1 column 64"},
        {R"({"profileId":"p","providerId":"c","keyName":"k","lastValidationStatus":"unknown"})",
         "missing field `createdAtMs` at line 1 column 81"},
        {R"({"profileId":"p","providerId":"c","keyName":"k","createdAtMs":1,"lastValidationStatus":"valid"})",
         "unknown variant `valid`, expected one of `unknown`, `reachable`, `auth_failed`, `unreachable` at line 1 "
         "column 94"},
        {R"({"profileId":"p","providerId":"c","keyName":"k","createdAtMs":1,"lastValidationStatus":{"reachable":null}})",
         ""},
        {R"({"profileId":"p","providerId":"c","keyName":"k","keyName":"k2","createdAtMs":1,"lastValidationStatus":"unknown"})",
         "duplicate field `keyName` at line 1 column 57"},
        {R"(["p","c","k",5,null,"reachable"])", ""},
        {R"(["p","c","k",5,null])",
         "invalid length 5, expected struct KeyManifestEntry with 6 elements at line 1 column 20"},
        {R"(["p","c","k",5,null,"unknown",1])", "trailing characters at line 1 column 31"},
    });
    // Reading is more lenient than writing, so this text does not come back unchanged. The unknown
    // note is lost and {"reachable":null} is written as the plain string "reachable". The negative
    // time is kept, since the field is a signed 64-bit number.
    KeyManifestEntry e = text_read<KeyManifestEntry>(
        R"({"profileId":"p","providerId":"c","keyName":"k","createdAtMs":-1,"lastValidatedAtMs":null,"lastValidationStatus":{"reachable":null},"note":"dropped"})");
    EXPECT_EQ(e, (KeyManifestEntry{"p", "c", "k", -1, std::nullopt, KeyValidationStatus::reachable}));
    EXPECT_EQ(
        write_compact(e),
        R"({"profileId":"p","providerId":"c","keyName":"k","createdAtMs":-1,"lastValidatedAtMs":null,"lastValidationStatus":"reachable"})");
    EXPECT_EQ(text_read<KeyManifestEntry>(write_indented(e)), e);
}

TEST(ProviderManifestRecords, OneBadEntryFailsTheWholeManifest) {
    // Column 60 is the closing brace of the inner entry, not of the manifest, so the message leads
    // to the record at fault. No partial manifest is returned when one element is bad.
    EXPECT_EQ(text_read_error<KeyManifest>(R"({"entries":[{"profileId":"p","providerId":"c","keyName":"k"}]})"),
              "missing field `createdAtMs` at line 1 column 60");
    EXPECT_EQ(text_read_error<KeyManifest>(R"({"activeKeys":[["p","c"]]})"),
              "invalid length 2, expected struct ActiveKeyRef with 3 elements at line 1 column 24");
    // The version is unsigned and 32 bits wide, so -1 is refused as an invalid value and is not
    // wrapped to a large number.
    EXPECT_EQ(text_read_error<KeyManifest>(R"({"schemaVersion":-1})"),
              "invalid value: integer `-1`, expected u32 at line 1 column 19");
    // An empty file is an error, unlike {}. Code that wants defaults for an empty file has to
    // handle that case before reading.
    EXPECT_EQ(text_read_error<KeyManifest>(""), "EOF while parsing a value at line 1 column 0");
}

TEST(ProviderManifestRecords, EmptyDefaultsManifestReadsAsVersionTwo) {
    for (const char* text : {"{}", "[]"})
        EXPECT_EQ(text_read<ProviderDefaultsManifest>(text), ProviderDefaultsManifest{});
    // The defaults manifest starts at version 2 while the key manifest starts at 1, so the two
    // defaults must not be merged into one constant.
    EXPECT_EQ(ProviderDefaultsManifest{}.schema_version, 2u);
    EXPECT_EQ(write_indented(ProviderDefaultsManifest{}), "{\n  \"schemaVersion\": 2,\n  \"entries\": []\n}");
}

// globalDefault has a scoped form, with chat and search keys, and a flat form, with providerId and
// modelId directly inside. Both end up in the same two optionals.
TEST(ProviderManifestRecords, GlobalDefaultForms) {
    struct Case {
        const char* global;
        std::optional<ProviderModelSelection> chat;
        std::optional<ProviderSearchSelection> search;
    };
    // The flat form counts only when both ids are there, so {"providerId":"claude"} alone gives no
    // chat default and no error. When a chat key is present too it wins: ["kimi","k2"] is taken
    // and the flat claude and opus are ignored. Unknown keys are skipped, and null, {} and an
    // object with only a note all mean that nothing is set.
    const Case cases[] = {
        {"null", std::nullopt, std::nullopt},
        {"{}", std::nullopt, std::nullopt},
        {R"({"providerId":"claude"})", std::nullopt, std::nullopt},
        {R"({"note":1})", std::nullopt, std::nullopt},
        {R"({"chat":null,"search":{"providerId":"tavily_search"}})", std::nullopt,
         ProviderSearchSelection{"tavily_search"}},
        {R"({"providerId":"claude","modelId":"opus"})", ProviderModelSelection{"claude", "opus"}, std::nullopt},
        {R"({"chat":["kimi","k2"],"providerId":"claude","modelId":"opus"})", ProviderModelSelection{"kimi", "k2"},
         std::nullopt},
        {R"({"search":["brave_search"],"chat":{"providerId":"d","modelId":"m","x":0},"other":[]})",
         ProviderModelSelection{"d", "m"}, ProviderSearchSelection{"brave_search"}},
    };
    for (const auto& c : cases) {
        // The fragment is spliced in as raw JSON, so each row may hold any value, not just a
        // string.
        std::string text = std::string(R"({"profileId":"p","globalDefault":)") + c.global + "}";
        ProviderDefaultsEntry e = text_read<ProviderDefaultsEntry>(text);
        EXPECT_EQ(e.global_default.chat, c.chat) << c.global;
        EXPECT_EQ(e.global_default.search, c.search) << c.global;
    }
    // The object is taken in whole before its parts are judged, so errors inside it carry the
    // column of its own closing brace. In the last row the 5 stands at column 42 but the error
    // says 54. The chat part is judged before the search part, which is why the 7 is not
    // mentioned. An array is refused here, although the selections inside may be arrays.
    expect_text_reads<ProviderDefaultsEntry>({
        {R"({"profileId":"p","globalDefault":"claude"})",
         "scoped_global_default: expected object or null at line 1 column 41"},
        {R"({"profileId":"p","globalDefault":5})",
         "scoped_global_default: expected object or null at line 1 column 34"},
        {R"({"profileId":"p","globalDefault":["claude","opus"]})",
         "scoped_global_default: expected object or null at line 1 column 50"},
        {R"({"profileId":"p","globalDefault":{"chat":{"providerId":"claude"}}})",
         "missing field `modelId` at line 1 column 65"},
        {R"({"profileId":"p","globalDefault":{"chat":5,"search":7}})",
         "invalid type: integer `5`, expected struct ProviderModelSelection at line 1 column 54"},
    });
}

TEST(ProviderManifestRecords, DefaultsEntryEdgeCases) {
    ProviderDefaultsEntry only = text_read<ProviderDefaultsEntry>(R"({"profileId":"p"})");
    EXPECT_EQ(only, ProviderDefaultsEntry{"p"});
    // An unset global default is written as {} and not as null, with its unset chat and search
    // left out. Both {} and null read back to the same record.
    EXPECT_EQ(write_compact(only), R"({"profileId":"p","globalDefault":{},"perProvider":[]})");
    // Elements missing at the end of an array are allowed when their fields have defaults, so
    // ["p"] is enough. The profile id has no default, which is why [] fails in the table below.
    EXPECT_EQ(text_read<ProviderDefaultsEntry>(R"(["p"])"), ProviderDefaultsEntry{"p"});
    EXPECT_EQ(text_read<ProviderDefaultsEntry>(R"(["p",null,[["kimi","k2"]]])"),
              (ProviderDefaultsEntry{"p", {}, {{"kimi", "k2"}}}));
    // Unlike globalDefault, perProvider may be absent but not null. Its elements are read in
    // place, so the missing modelId is reported at the inner brace, column 50, and not at the end
    // of the entry.
    expect_text_reads<ProviderDefaultsEntry>({
        {"[]", "invalid length 0, expected struct ProviderDefaultsEntry with 3 elements at line 1 column 2"},
        {R"({"globalDefault":null})", "missing field `profileId` at line 1 column 22"},
        {R"({"profileId":"p","perProvider":[{"providerId":"c"}]})", "missing field `modelId` at line 1 column 50"},
        {R"({"profileId":"p","perProvider":null})", "invalid type: null, expected a sequence at line 1 column 35"},
        {R"({"profileId":"p","profileId":"q"})", "duplicate field `profileId` at line 1 column 28"},
    });
}

TEST(ProviderManifestRecords, DefaultsFileGoldenRewritesFlatFormScoped) {
    const char* file_in =
        R"({"schemaVersion":1,"entries":[{"profileId":"p","globalDefault":{"providerId":"claude","modelId":"opus"},"perProvider":[]},{"profileId":"q","globalDefault":{"search":{"providerId":"brave_search"}},"perProvider":[["kimi","k2"]]}]})";
    // Entry p uses the flat form and entry q the scoped one, with its per-provider pair given as
    // an array. All are accepted together in one file.
    ProviderDefaultsManifest m = text_read<ProviderDefaultsManifest>(file_in);
    const std::string file = write_indented(m);
    // Writing knows only the scoped form: the flat pair of p moves under chat, and the pair
    // ["kimi","k2"] of q becomes an object with named fields. Unset halves are omitted, so p has
    // no search key and q has no chat key. The version stays 1 even though the layout changed, so
    // it must not be used to tell which form a file holds.
    EXPECT_EQ(file,
              "{\n"
              "  \"schemaVersion\": 1,\n"
              "  \"entries\": [\n"
              "    {\n"
              "      \"profileId\": \"p\",\n"
              "      \"globalDefault\": {\n"
              "        \"chat\": {\n"
              "          \"providerId\": \"claude\",\n"
              "          \"modelId\": \"opus\"\n"
              "        }\n"
              "      },\n"
              "      \"perProvider\": []\n"
              "    },\n"
              "    {\n"
              "      \"profileId\": \"q\",\n"
              "      \"globalDefault\": {\n"
              "        \"search\": {\n"
              "          \"providerId\": \"brave_search\"\n"
              "        }\n"
              "      },\n"
              "      \"perProvider\": [\n"
              "        {\n"
              "          \"providerId\": \"kimi\",\n"
              "          \"modelId\": \"k2\"\n"
              "        }\n"
              "      ]\n"
              "    }\n"
              "  ]\n"
              "}");
    // The rewritten file gives an equal record, so the change of form loses nothing and a second
    // rewrite would give the same text.
    EXPECT_EQ(text_read<ProviderDefaultsManifest>(file), m);
    EXPECT_EQ(
        write_compact(m.entries[0]),
        R"({"profileId":"p","globalDefault":{"chat":{"providerId":"claude","modelId":"opus"}},"perProvider":[]})");
}

TEST(ProviderManifestRecords, DefaultsRequests) {
    // An empty profile id passes here, as the reader checks types and presence but not content.
    expect_value_reads<ProviderDefaultsReadRequest>({
        {R"({"profileId":""})", ""},
        {"[]", "invalid length 0, expected struct ProviderDefaultsReadRequest with 1 element"},
        {"3", "invalid type: integer `3`, expected struct ProviderDefaultsReadRequest"},
    });
    // The object form may leave out selection but the array form may not: two elements are refused
    // even though the missing third one could be null.
    expect_value_reads<ProviderDefaultsSetGlobalRequest>({
        {R"(["p","chat"])", "invalid length 2, expected struct ProviderDefaultsSetGlobalRequest with 3 elements"},
        {R"({"profileId":"p"})", "missing field `scope`"},
    });
    // An absent selection and a null one read the same, so a request cannot tell "not given" from
    // "clear it".
    EXPECT_EQ(value_read<ProviderDefaultsSetGlobalRequest>(R"({"profileId":"p","scope":"chat"})").selection,
              std::nullopt);
    EXPECT_EQ(value_read<ProviderDefaultsSetGlobalRequest>(R"(["p","chat",null])").selection, std::nullopt);
    // Only null means no selection. Values that look empty, such as false, 0, {} and [], must
    // survive as raw JSON, so that they are refused later with an error for their scope and do not
    // clear the default by mistake.
    for (const char* kept : {"5", "false", "0", "{}", "[]", R"("x")"}) {
        auto r = value_read<ProviderDefaultsSetGlobalRequest>(
            std::string(R"({"profileId":"p","scope":"chat","selection":)") + kept + "}");
        ASSERT_TRUE(r.selection) << kept;
        EXPECT_EQ(write_compact(*r.selection), kept);
    }
    // Here too the array form needs its third element, but that element may be null, so modelId is
    // optional. A number is not turned into a string.
    expect_value_reads<ProviderDefaultsSetPerProviderRequest>({
        {R"(["p","claude"])",
         "invalid length 2, expected struct ProviderDefaultsSetPerProviderRequest with 3 elements"},
        {R"(["p","claude",null])", ""},
        {R"({"profileId":"p","providerId":"claude","modelId":1})", "invalid type: integer `1`, expected a string"},
    });
    EXPECT_EQ(value_read<ProviderDefaultsSetPerProviderRequest>(R"({"profileId":"p","providerId":"c","modelId":"m"})"),
              (ProviderDefaultsSetPerProviderRequest{"p", "c", "m"}));
}

TEST(ProviderManifestRecords, ScopedGlobalDefaultFromRequest) {
    struct Case {
        const char* request;
        const char* error;
    };
    // These requests read without error, since scope is any string and selection any JSON. They
    // fail in the second step, where the scope decides which type the selection must have. Scope
    // names are case-sensitive, so "Chat" is unknown, and the error repeats the name as given,
    // even when it is empty. The prefix tells which scope's selection was bad, and the reader's
    // own message follows it.
    const Case failing[] = {
        {R"({"profileId":"p","scope":"Chat"})", "unknown_scope:Chat"},
        {R"({"profileId":"p","scope":""})", "unknown_scope:"},
        {R"({"profileId":"p","scope":"chat","selection":5})",
         "invalid_chat_selection:invalid type: integer `5`, expected struct ProviderModelSelection"},
        {R"({"profileId":"p","scope":"chat","selection":{"providerId":"claude"}})",
         "invalid_chat_selection:missing field `modelId`"},
        {R"({"profileId":"p","scope":"search","selection":[]})",
         "invalid_search_selection:invalid length 0, expected struct ProviderSearchSelection with 1 element"},
        {R"({"profileId":"p","scope":"search","selection":false})",
         "invalid_search_selection:invalid type: boolean `false`, expected struct ProviderSearchSelection"},
    };
    for (const auto& c : failing) {
        auto r = scoped_global_default_from_request(value_read<ProviderDefaultsSetGlobalRequest>(c.request));
        ASSERT_FALSE(r.ok()) << c.request;
        EXPECT_EQ(r.error(), c.error);
    }

    // The target is carried through the three changes below, so each check also shows that the
    // other scope was left alone. The order of the steps matters to the expected values.
    ProviderGlobalDefault target{ProviderModelSelection{"claude", "opus"}, ProviderSearchSelection{"tavily_search"}};
    // A search selection has only a provider, so the extra modelId is skipped as an unknown field
    // and is not an error.
    auto search = scoped_global_default_from_request(value_read<ProviderDefaultsSetGlobalRequest>(
        R"({"profileId":"p","scope":"search","selection":{"providerId":"brave_search","modelId":"ignored"}})"));
    ASSERT_TRUE(search.ok());
    apply_scoped_global_default(target, *search);
    EXPECT_EQ(target, (ProviderGlobalDefault{ProviderModelSelection{"claude", "opus"},
                                             ProviderSearchSelection{"brave_search"}}));

    // A null selection is a valid change that empties its own scope. The search provider set in
    // the step before must still be there afterwards.
    auto clear_chat = scoped_global_default_from_request(
        value_read<ProviderDefaultsSetGlobalRequest>(R"({"profileId":"p","scope":"chat","selection":null})"));
    ASSERT_TRUE(clear_chat.ok());
    apply_scoped_global_default(target, *clear_chat);
    EXPECT_EQ(target, (ProviderGlobalDefault{std::nullopt, ProviderSearchSelection{"brave_search"}}));

    // Both the request and the selection inside it are in array form, and the chat scope can be
    // filled again after it was cleared.
    auto chat = scoped_global_default_from_request(
        value_read<ProviderDefaultsSetGlobalRequest>(R"(["p","chat",["kimi","k2"]])"));
    ASSERT_TRUE(chat.ok());
    apply_scoped_global_default(target, *chat);
    EXPECT_EQ(target,
              (ProviderGlobalDefault{ProviderModelSelection{"kimi", "k2"}, ProviderSearchSelection{"brave_search"}}));
}

// Every record of the two files reads back equal from each of its writers'
// texts, and from the JSON value of its compact text.
TEST(ProviderManifestRecords, ReadAfterWrite) {
    // The parameter is a const reference, so decay is needed to get the plain record type that the
    // readers return by value.
    auto round_trip = [](const auto& record) {
        using T = std::decay_t<decltype(record)>;
        EXPECT_EQ(text_read<T>(write_compact(record)), record);
        EXPECT_EQ(text_read<T>(write_indented(record)), record);
        EXPECT_EQ(value_read<T>(write_compact(record)), record);
    };
    // The quote and newline must be escaped to survive, and the two times are the ends of the
    // signed 64-bit range, which a detour through a double would round.
    round_trip(KeyManifestEntry{"p", "c", "k\"\n", INT64_MIN, INT64_MAX, KeyValidationStatus::auth_failed});
    round_trip(ActiveKeyRef{"p", "c", "k"});
    round_trip(ProviderModelSelection{"claude", "opus"});
    round_trip(ProviderSearchSelection{"brave_search"});
    round_trip(ProviderDefaultsEntry{"p", {std::nullopt, ProviderSearchSelection{"s"}}, {{"a", "b"}, {"c", "d"}}});
    // Version 0 must not be mistaken for an absent one, which would read back as 1. The same entry
    // twice shows that duplicates are kept.
    round_trip(KeyManifest{0, {kEntry, kEntry}, {ActiveKeyRef{"p1", "claude", "main"}}});
    // 4294967295 is the largest value the 32-bit version can hold.
    round_trip(ProviderDefaultsManifest{4294967295u, {ProviderDefaultsEntry{"p"}, ProviderDefaultsEntry{"q"}}});
}
