/*
 * Reads the provider key requests from object and array forms, checking the exact error of each
 * refused text, and then pins the JSON of the answers byte for byte. Rows with no error text are
 * expected to read, and equality checks beside the tables cover the values themselves. Errors
 * carry the name of the struct being read, so requests with the same fields still fail under
 * different wording.
 */
#include <gtest/gtest.h>

#include "record_cases.h"
#include "records/provider_key_requests.h"

using namespace ormalux::records;
using namespace ormalux::records::testing;
using ormalux::json::write_compact;

// Absent fields are reported in declared order: a text holding just `secret` lacks three and names
// `profileId`. Keys match by exact case, so `ProfileId` is an unknown key and `profileId` counts
// as absent.
TEST(ProviderKeyRequestRecords, SetRequestEdgeCases) {
    expect_value_reads<ProviderKeySetRequest>({
        {R"({"profileId":"p","providerId":"claude","keyName":"main","secret":"sk-1"})", ""},
        {R"({"profileId":"p","providerId":"claude","keyName":"main","secret":""})", ""},
        {R"({"profileId":"p","providerId":"claude","keyName":"main"})", "missing field `secret`"},
        {R"({"profileId":"p","providerId":"claude","keyName":"main","secret":null})",
         "invalid type: null, expected a string"},
        {R"({"secret":"s"})", "missing field `profileId`"},
        {R"({"profileId":"p","secret":"s"})", "missing field `providerId`"},
        {R"({"ProfileId":"p","providerId":"c","keyName":"k","secret":"s"})", "missing field `profileId`"},
        {R"({"profileId":"p","providerId":"c","keyName":"k","secret":"s","note":[1,{}]})", ""},
        {R"(["p","c","k","s"])", ""},
        {R"(["p","c","k","s","x"])", "invalid length 5, expected fewer elements in array"},
        {R"(["p","c","k"])", "invalid length 3, expected struct ProviderKeySetRequest with 4 elements"},
        {R"("p")", "invalid type: string \"p\", expected struct ProviderKeySetRequest"},
    });
    // The spaces around the secret are kept; reading does not trim it.
    EXPECT_EQ(value_read<ProviderKeySetRequest>(R"(["p","c","k"," s "])"),
              (ProviderKeySetRequest{"p", "c", "k", " s "}));
}

// Both records are the same three texts in the same order. What differs is the struct name in the
// errors for a wrong length or a wrong kind of value.
TEST(ProviderKeyRequestRecords, RemoveAndValidateShareOneFormUnderTheirOwnNames) {
    expect_value_reads<ProviderKeyRemoveRequest>({
        {R"({"profileId":"p","providerId":"c","keyName":"k"})", ""},
        {R"({"profileId":"p","providerId":"c"})", "missing field `keyName`"},
        {R"(["p","c"])", "invalid length 2, expected struct ProviderKeyRemoveRequest with 3 elements"},
        {"1", "invalid type: integer `1`, expected struct ProviderKeyRemoveRequest"},
    });
    expect_value_reads<ProviderKeyValidateRequest>({
        {R"(["p","c","k"])", ""},
        {R"(["p","c"])", "invalid length 2, expected struct ProviderKeyValidateRequest with 3 elements"},
        {"null", "invalid type: null, expected struct ProviderKeyValidateRequest"},
    });
}

// A record with a single field is still an object or an array of one element; a bare text is not
// taken as the field's value. The length error uses the singular "1 element" here.
TEST(ProviderKeyRequestRecords, ProfileOnlyRequests) {
    expect_value_reads<ProviderKeyListRequest>({
        {R"({"profileId":"p"})", ""},
        {R"("p")", "invalid type: string \"p\", expected struct ProviderKeyListRequest"},
        {"[]", "invalid length 0, expected struct ProviderKeyListRequest with 1 element"},
        {R"(["p","q"])", "invalid length 2, expected fewer elements in array"},
        {"{}", "missing field `profileId`"},
    });
    // The integer 7 is not turned into a text, so an id given as a number is refused.
    expect_value_reads<ProviderKeyPruneOrphansRequest>({
        {R"(["p"])", ""},
        {"[]", "invalid length 0, expected struct ProviderKeyPruneOrphansRequest with 1 element"},
        {"{\"profileId\":7}", "invalid type: integer `7`, expected a string"},
    });
}

// The request for the active secret has just two fields, so a `keyName` sent along is passed over
// as an unknown key. In the active-set request the same key is a real field, and an optional one.
TEST(ProviderKeyRequestRecords, GetActiveSecretAndActiveSet) {
    expect_value_reads<ProviderKeyGetActiveSecretRequest>({
        {R"({"profileId":"p","providerId":"c","keyName":"ignored"})", ""},
        {R"(["p"])", "invalid length 1, expected struct ProviderKeyGetActiveSecretRequest with 2 elements"},
    });
    // A request with no key name. The three reads below reach this same value from an absent key,
    // a null, and a null in the array's third place.
    const ProviderKeyActiveSetRequest cleared{"p", "c", std::nullopt};
    EXPECT_EQ(value_read<ProviderKeyActiveSetRequest>(R"({"profileId":"p","providerId":"c"})"), cleared);
    EXPECT_EQ(value_read<ProviderKeyActiveSetRequest>(R"({"profileId":"p","providerId":"c","keyName":null})"), cleared);
    EXPECT_EQ(value_read<ProviderKeyActiveSetRequest>(R"(["p","c",null])"), cleared);
    EXPECT_EQ(value_read<ProviderKeyActiveSetRequest>(R"(["p","c","k"])"),
              (ProviderKeyActiveSetRequest{"p", "c", "k"}));
    // The array form is stricter than the object form: the optional third element may be null but
    // may not be left off. A key name that is given and not null must be a text.
    expect_value_reads<ProviderKeyActiveSetRequest>({
        {R"(["p","c"])", "invalid length 2, expected struct ProviderKeyActiveSetRequest with 3 elements"},
        {R"({"profileId":"p","providerId":"c","keyName":1})", "invalid type: integer `1`, expected a string"},
    });
}

// Expected texts are in declared order, with `entry` before `probeStatus` and `createdAtMs` after
// `keyName`, so moving a member in a struct changes the output checked here.
TEST(ProviderKeyRequestRecords, AnswerGoldens) {
    // The validation time is 5000 ms after the creation time, so the two timestamps would show up
    // if swapped. An absent probe status is written as null and keeps its key.
    const KeyManifestEntry probed{"p",           "claude",      "main",
                                  1700000000000, 1700000005000, KeyValidationStatus::unreachable};
    EXPECT_EQ(write_compact(ProviderKeyValidateResult{probed, std::nullopt}),
              R"({"entry":{"profileId":"p","providerId":"claude","keyName":"main","createdAtMs":1700000000000,)"
              R"("lastValidatedAtMs":1700000005000,"lastValidationStatus":"unreachable"},"probeStatus":null})");
    // A copy with just the status changed, so the two expected texts differ only in that status
    // and in `probeStatus`, here the number 403.
    KeyManifestEntry refused = probed;
    refused.last_validation_status = KeyValidationStatus::auth_failed;
    EXPECT_EQ(write_compact(ProviderKeyValidateResult{refused, 403}),
              R"({"entry":{"profileId":"p","providerId":"claude","keyName":"main","createdAtMs":1700000000000,)"
              R"("lastValidatedAtMs":1700000005000,"lastValidationStatus":"auth_failed"},"probeStatus":403})");

    // An entry that has not been validated: its time is null and its status "unknown". The
    // creation time of -1 shows that the field is signed and written as it stands.
    const KeyManifestEntry fresh{"p", "kimi", "k", -1, std::nullopt, KeyValidationStatus::unknown};
    EXPECT_EQ(write_compact(ProviderKeyListStatus{{fresh}, {ActiveKeyRef{"p", "kimi", "k"}}}),
              R"({"entries":[{"profileId":"p","providerId":"kimi","keyName":"k","createdAtMs":-1,)"
              R"("lastValidatedAtMs":null,"lastValidationStatus":"unknown"}],)"
              R"("activeKeys":[{"profileId":"p","providerId":"kimi","keyName":"k"}]})");
    // Empty lists are written as [] and keep their keys, so a reader finds both arrays even with
    // nothing stored.
    EXPECT_EQ(write_compact(ProviderKeyListStatus{}), R"({"entries":[],"activeKeys":[]})");

    // A default report has zero counts and an empty list, not nulls.
    EXPECT_EQ(write_compact(PruneReport{}), R"({"checked":0,"pruned":[],"kept":0})");
    // The numbers add up: 3 checked, 2 pruned and 1 kept. The slash and the space in a pruned name
    // are written without escapes.
    EXPECT_EQ(write_compact(PruneReport{3, {"claude/old", "tavily_search/a b"}, 1}),
              R"({"checked":3,"pruned":["claude/old","tavily_search/a b"],"kept":1})");

    // The secret is written out in full, its quotes escaped: sk-"x" becomes sk-\"x\" in the JSON.
    EXPECT_EQ(write_compact(ProviderActiveSecret{"deepseek", "main", "sk-\"x\""}),
              R"({"providerId":"deepseek","keyName":"main","secret":"sk-\"x\""})");
}
