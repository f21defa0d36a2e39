// JSON forms of the privacy filter's records.
#include <gtest/gtest.h>

#include "records/json/parse.h"
#include "records/privacy_filter.h"

namespace ormalux::records {
namespace {

// The texts passed in these tests are well-formed JSON, so the errors checked on the results come
// from `from_value`, not from parsing.
json::Value parsed(std::string_view text) { return json::parse(text).value(); }

// Of the request's nine fields the first four are required, and the other five (model, layers,
// context, local, passages) take defaults when left out. `r` holds the request with just the
// required ones and is looked at again further down for the defaults of `context` and `local`.
TEST(PrivacyFilterRecords, ScrubRequestDefaultsAndPositionalForms) {
    // The key `x` belongs to no field and is passed over.
    auto r = json::from_value<PrivacyFilterScrubRequest>(
        parsed(R"({"text":"t","sessionId":"s","turnId":"u","profileId":"p","x":1})"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->scrubber_model, "ORMA_PII_BUILTIN_v1");
    EXPECT_EQ(r->active_layers, std::vector<std::string>{"global"});
    // A list that is given but empty stays empty. The default of one "global" layer applies only
    // when the key is absent.
    auto empty = json::from_value<PrivacyFilterScrubRequest>(
        parsed(R"({"text":"t","sessionId":"s","turnId":"u","profileId":"p","activeLayers":[]})"));
    EXPECT_TRUE(empty->active_layers.empty());
    // Null does not count as absent: a field with a default still refuses it when the key is
    // there.
    auto null_model = json::from_value<PrivacyFilterScrubRequest>(
        parsed(R"({"text":"t","sessionId":"s","turnId":"u","profileId":"p","scrubberModel":null})"));
    EXPECT_FALSE(null_model.ok());
    // An array may stop after the required fields, and the defaults fill the rest just as in the
    // object form.
    auto four = json::from_value<PrivacyFilterScrubRequest>(parsed(R"(["t","s","u","p"])"));
    ASSERT_TRUE(four.ok()) << four.error();
    EXPECT_EQ(four->active_layers, std::vector<std::string>{"global"});
    // Three elements leave `profileId` without a value. The error names the full count of 9,
    // although 4 would have been enough.
    auto three = json::from_value<PrivacyFilterScrubRequest>(parsed(R"(["t","s","u"])"));
    EXPECT_EQ(three.error(), "invalid length 3, expected struct PrivacyFilterScrubRequest with 9 elements");
    EXPECT_TRUE(r->context.empty());
    EXPECT_FALSE(r->local);
    auto local = json::from_value<PrivacyFilterScrubRequest>(
        parsed(R"({"text":"t","sessionId":"s","turnId":"u","profileId":"p","local":true})"));
    ASSERT_TRUE(local.ok()) << local.error();
    EXPECT_TRUE(local->local);
    auto with_context = json::from_value<PrivacyFilterScrubRequest>(
        parsed(R"({"text":"t","sessionId":"s","turnId":"u","profileId":"p","context":["sys","earlier"]})"));
    ASSERT_TRUE(with_context.ok()) << with_context.error();
    EXPECT_EQ(with_context->context, (std::vector<std::string>{"sys", "earlier"}));
    EXPECT_TRUE(with_context->passages.empty());
    // In a passage only `text` is required. The first leaves out `after` and the second both
    // neighbours, and what is left out becomes an empty text.
    auto with_passages = json::from_value<PrivacyFilterScrubRequest>(parsed(
        R"({"text":"t","sessionId":"s","turnId":"u","profileId":"p","passages":[{"text":"mid","before":"b"},{"text":"x"}]})"));
    ASSERT_TRUE(with_passages.ok()) << with_passages.error();
    ASSERT_EQ(with_passages->passages.size(), 2u);
    EXPECT_EQ(with_passages->passages[0].before, "b");
    EXPECT_EQ(with_passages->passages[0].after, "");
    EXPECT_EQ(with_passages->passages[1].text, "x");
    // A passage without `text` makes the whole request fail, not just that passage.
    EXPECT_FALSE(json::from_value<PrivacyFilterScrubRequest>(
                     parsed(R"({"text":"t","sessionId":"s","turnId":"u","profileId":"p","passages":[{"before":"b"}]})"))
                     .ok());
    // Only the struct's name is looked for here, so the rest of the wording is left open.
    auto text = json::from_value<PrivacyFilterScrubRequest>(parsed(R"("x")"));
    EXPECT_NE(text.error().find("struct PrivacyFilterScrubRequest"), std::string::npos) << text.error();
    auto missing = json::from_value<PrivacyFilterReverseRequest>(parsed(R"({"text":"t","turnId":"u"})"));
    EXPECT_EQ(missing.error(), "missing field `sessionId`");
}

// Records written directly keep their declared order instead of the byte order used for a `Value`:
// `cleanText` comes before `piiCount` and `categoryCounts`, which sorting would reverse.
TEST(PrivacyFilterRecords, AnswersAreWrittenInDeclaredOrder) {
    // The initializer stops at the manifest, so the later members keep their defaults. An unset
    // `clean_context` leaves no key at all, while the count and the flag are written as 0 and
    // false.
    ScrubResult s{"c", 2, {{"EMAIL", 2}}, "a", "b", "q", {{"global"}, {}, {}, "h"}};
    EXPECT_EQ(
        json::write_compact(s),
        R"({"cleanText":"c","piiCount":2,"categoryCounts":{"EMAIL":2},"roundtripMapHash":"a","cleanQueryHash":"b",)"
        R"("queryHash":"q","activeLayerManifest":{"activeLayers":["global"],"disabledCategories":[],)"
        R"("enabledParserOverlays":[],"layerHash":"h"},"detectedInText":0,"heldForRun":false})");
    // Once set, `cleanContext` appears between the manifest and `detectedInText`, its declared
    // place.
    s.clean_context = std::vector<std::string>{"[EMAIL_02] wrote"};
    s.detected_in_text = 1;
    s.held_for_run = true;
    // Only the tail is compared, since the members before it are unchanged from the full text
    // above.
    EXPECT_TRUE(json::write_compact(s).ends_with(
        R"("layerHash":"h"},"cleanContext":["[EMAIL_02] wrote"],"detectedInText":1,"heldForRun":true})"))
        << json::write_compact(s);
    EXPECT_EQ(json::write_compact(RevealResult{"x", 1, 2, true}),
              R"({"revealedText":"x","unmappedPlaceholderCount":1,"paraphrasedAwayCount":2,"mapExisted":true})");
    // Unset members are written as null here, unlike `cleanContext` above, whose key disappears.
    EXPECT_EQ(json::write_compact(SidecarStatus{}),
              R"({"running":false,"pid":null,"port":null,"lastHealthOkMs":null})");
    EXPECT_EQ(json::write_compact(SidecarCacheStatus{true, false, true}),
              R"({"gliner":true,"presidio":false,"deberta":true})");
}

// The `type` key picks the variant. In the first text it comes after `spans`, so the choice cannot
// depend on its being the first key.
TEST(PrivacyFilterRecords, SidecarReplies) {
    // One span is an object and the other an array, and both forms may stand in one list. The
    // integer confidence 1 reads as the float 1.0.
    auto scrub = json::from_text<records::SidecarResponse>(
        R"({"spans":[{"category":"PERSON","start":0,"end":3,"confidence":1},["LOC",4,9,0.5]],"request_id":"r","type":"scrub_response","text":"x"})");
    ASSERT_TRUE(scrub.ok()) << scrub.error();
    const auto& spans = std::get<ScrubResponse>(*scrub).spans;
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0], (DetectedSpan{"PERSON", 0, 3, 1.0f}));
    EXPECT_EQ(spans[1].category, "LOC");

    // A null `request_id` is accepted in an error reply and leaves the member unset.
    auto error =
        json::from_text<records::SidecarResponse>(R"({"type":"error","code":"c","message":"m","request_id":null})");
    ASSERT_TRUE(error.ok()) << error.error();
    EXPECT_FALSE(std::get<ErrorResponse>(*error).request_id);

    // A negative `start` is refused, and one bad span fails the whole reply.
    EXPECT_FALSE(
        json::from_text<records::SidecarResponse>(
            R"({"type":"scrub_response","request_id":"r","spans":[{"category":"P","start":-1,"end":2,"confidence":1}]})")
            .ok());
    auto unknown = json::from_text<records::SidecarResponse>(R"({"type":"shutdown"})");
    ASSERT_FALSE(unknown.ok());
    EXPECT_NE(unknown.error().find("unknown variant"), std::string::npos) << unknown.error();
    // In the array form the first element names the variant and is not counted: three elements
    // minus the tag leave a length of 2, where the variant needs 3.
    auto short_array = json::from_text<records::SidecarResponse>(R"(["warmup_response","r","t"])");
    ASSERT_FALSE(short_array.ok());
    EXPECT_EQ(short_array.error(),
              "invalid length 2, expected struct variant SidecarResponse::WarmupResponse with 3 elements");
    auto missing = json::from_text<records::SidecarResponse>(
        R"({"type":"injection_check_response","request_id":"r","confidence":1})");
    EXPECT_EQ(missing.error(), "missing field `verdict`");
}

}  // namespace
}  // namespace ormalux::records
