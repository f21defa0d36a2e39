/*
 * Feeds JSON texts to the readers of the pull and delete requests and compares the outcome with
 * the exact error wording, then checks the JSON that a delete error becomes. A table row pairs a
 * text with its expected error, and rows with no error text are ones that read. Since such rows
 * only show that reading succeeds, separate equality checks through `value_read` show that the
 * values land in the right members.
 */
#include <gtest/gtest.h>

#include "record_cases.h"
#include "records/model_store_requests.h"

using namespace ormalux::records;
using namespace ormalux::records::testing;
using ormalux::json::to_value;
using ormalux::json::write_compact;

namespace {
// The keys stand in the record's element order, the same order the array forms below follow: the
// licence flag comes before the display name and the size.
const char* kPull =
    R"({"modelId":"m","registryTag":"llama3:8b","licenseAccepted":true,"displayName":"Llama","estimatedSizeBytes":0,"licenseFamily":"llama","storagePath":""})";
// The size is 2^64 - 1, the largest u64. Here the size comes before the licence flag, the reverse
// of the pull request above.
const char* kHfPull =
    R"({"modelId":"m","hfRepoId":"o/r","hfToken":"","displayName":"D","estimatedSizeBytes":18446744073709551615,"licenseAccepted":false,"licenseFamily":"apache"})";
}  // namespace

// Where several fields are absent, the error names the first in declared order: the third row
// lacks both `registryTag` and `displayName` and reports `registryTag`.
TEST(ModelStoreRecords, PullModelRequestEdgeCases) {
    // The fourth row holds two bad values, 5 for `registryTag` and null for `displayName`. The
    // null is reported although it comes later in the text, because a parsed object is walked in
    // byte order of its keys and "displayName" sorts first. For the size, -1 is an invalid value,
    // an integer outside the range, while 1.5 is an invalid type.
    expect_value_reads<PullModelRequest>({
        {kPull, ""},
        {R"({"modelId":"m","registryTag":"t","licenseAccepted":true,"displayName":"d","estimatedSizeBytes":0,"licenseFamily":"f"})",
         "missing field `storagePath`"},
        {R"({"modelId":"m","licenseAccepted":true,"estimatedSizeBytes":0,"licenseFamily":"f","storagePath":""})",
         "missing field `registryTag`"},
        {R"({"modelId":"m","registryTag":5,"displayName":null,"licenseAccepted":true,"estimatedSizeBytes":0,"licenseFamily":"f","storagePath":""})",
         "invalid type: null, expected a string"},
        {R"({"modelId":"m","registryTag":"t","licenseAccepted":"true","displayName":"d","estimatedSizeBytes":0,"licenseFamily":"f","storagePath":""})",
         "invalid type: string \"true\", expected a boolean"},
        {R"({"modelId":"m","registryTag":"t","licenseAccepted":1,"displayName":"d","estimatedSizeBytes":0,"licenseFamily":"f","storagePath":""})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"modelId":"m","registryTag":"t","licenseAccepted":true,"displayName":"d","estimatedSizeBytes":-1,"licenseFamily":"f","storagePath":""})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"modelId":"m","registryTag":"t","licenseAccepted":true,"displayName":"d","estimatedSizeBytes":1.5,"licenseFamily":"f","storagePath":""})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"modelId":"m","registryTag":"t","licenseAccepted":true,"displayName":"d","estimatedSizeBytes":0,"licenseFamily":"f","storagePath":"","extra":{"x":[1]},"Model":null})",
         ""},
        {R"(["m","t",true,"d",7,"f",""])", ""},
        {R"(["a","b",true])", "invalid length 3, expected struct PullModelRequest with 7 elements"},
        // Elements are read in order, so a third text fails as `licenseAccepted`
        // before the length is known to be short.
        {R"(["a","b","c"])", "invalid type: string \"c\", expected a boolean"},
        {R"(["m","t",true,"d",7,"f","",null])", "invalid length 8, expected fewer elements in array"},
        {"null", "invalid type: null, expected struct PullModelRequest"},
        {R"("m")", "invalid type: string \"m\", expected struct PullModelRequest"},
    });
    // The four texts differ from one another, so two members filled in the wrong order would break
    // the equality, which a row in the table could not show.
    PullModelRequest r = value_read<PullModelRequest>(R"(["m","t",true,"d",7,"f","p"])");
    EXPECT_EQ(r, (PullModelRequest{"m", "t", true, "d", 7, "f", "p"}));
}

// `hfToken` is a required text: leaving it out and giving null both fail, each with its own error.
TEST(ModelStoreRecords, HfPullModelRequestEdgeCases) {
    expect_value_reads<HfPullModelRequest>({
        {kHfPull, ""},
        {R"({"modelId":"m","hfRepoId":"o/r","displayName":"D","estimatedSizeBytes":0,"licenseAccepted":false,"licenseFamily":"a"})",
         "missing field `hfToken`"},
        {R"({"modelId":"m","hfRepoId":"o/r","hfToken":null,"displayName":"D","estimatedSizeBytes":0,"licenseAccepted":false,"licenseFamily":"a"})",
         "invalid type: null, expected a string"},
        {R"(["m","o/r","tok","D",5,true,"a"])", ""},
        // The pull order (licenseAccepted before the size) does not read here.
        {R"(["m","o/r","tok","D",true,5,"a"])", "invalid type: boolean `true`, expected u64"},
        {R"(["m","o/r","tok"])", "invalid length 3, expected struct HfPullModelRequest with 7 elements"},
    });
    // The size must come back exactly. Passing through a double would round 18446744073709551615
    // up to 2^64, and a signed 64-bit integer cannot hold it.
    HfPullModelRequest r = value_read<HfPullModelRequest>(kHfPull);
    EXPECT_EQ(r.estimated_size_bytes, UINT64_MAX);
    EXPECT_EQ(r.hf_token, "");
}

// Both delete requests are three texts, so the array ["a","b","c"] reads as either one. Only the
// object form tells them apart, by the name of the middle field.
TEST(ModelStoreRecords, DeleteRequestsEdgeCases) {
    expect_value_reads<DeleteModelRequest>({
        {R"(["a","b","c"])", ""},
        {R"(["a","b","c","d"])", "invalid length 4, expected fewer elements in array"},
        {R"(["a","b"])", "invalid length 2, expected struct DeleteModelRequest with 3 elements"},
        {R"({"modelId":"m","registryTag":"t"})", "missing field `displayName`"},
        {"7", "invalid type: integer `7`, expected struct DeleteModelRequest"},
    });
    // The second row is a complete `DeleteModelRequest`. Here `registryTag` is just an unknown
    // key, which is passed over, so the error is about the absent `hfRepoId`.
    expect_value_reads<HfDeleteModelRequest>({
        {R"(["a","b","c"])", ""},
        {R"({"modelId":"m","displayName":"d","registryTag":"t"})", "missing field `hfRepoId`"},
        {"[]", "invalid length 0, expected struct HfDeleteModelRequest with 3 elements"},
        {"true", "invalid type: boolean `true`, expected struct HfDeleteModelRequest"},
    });
    // The keys are given in the reverse of the declared order, showing that the object form goes
    // by name and not by position.
    EXPECT_EQ(value_read<HfDeleteModelRequest>(R"({"displayName":"d","hfRepoId":"o/r","modelId":"m"})"),
              (HfDeleteModelRequest{"m", "o/r", "d"}));
}

// The code is written as the enumerator's own name, so renaming an enumerator would change the
// JSON that these rows pin down.
TEST(ModelStoreRecords, DeleteErrorIsCodeThenMessage) {
    struct Case {
        DeleteError error;
        const char* json;
    };
    // In the last row the C++ text ends in a real newline, while the raw literal expects a
    // backslash followed by n, the escaped form.
    const Case cases[] = {
        {{DeleteErrorCode::ollama_unreachable, "connection refused"},
         R"({"code":"ollama_unreachable","msg":"connection refused"})"},
        {{DeleteErrorCode::model_not_found, "llama3"}, R"({"code":"model_not_found","msg":"llama3"})"},
        {{DeleteErrorCode::network, "reset"}, R"({"code":"network","msg":"reset"})"},
        {{DeleteErrorCode::invalid_input, ""}, R"({"code":"invalid_input","msg":""})"},
        {{DeleteErrorCode::unknown, "x\n"}, R"({"code":"unknown","msg":"x\n"})"},
    };
    for (const auto& c : cases) {
        // The failure value the command hands to the bridge, and its text.
        ormalux::json::Value v = to_value(c.error);
        // Must hold before `as_object` is called on the value below, hence an assertion that ends
        // the test.
        ASSERT_TRUE(v.is_object());
        // Exactly `code` and `msg`. "code" also sorts before "msg", so the writer's default byte
        // order gives the expected text.
        EXPECT_EQ(v.as_object().size(), 2u);
        EXPECT_EQ(write_compact(v), c.json);
    }
}
