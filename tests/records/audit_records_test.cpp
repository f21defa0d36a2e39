/*
 * Pins the JSON form of the audit records, both the text written and the exact messages for input
 * that is refused. Requests are read in two steps, from text to a json::Value and from there to
 * the record, while stored records are read straight from text, which adds line and column to the
 * errors. The two routes differ on repeated keys: the first keeps the last one, the second refuses
 * them. Records can also be read from arrays, so the declared order of their fields is part of the
 * format.
 */
#include <gtest/gtest.h>

#include "records/audit_chain.h"
#include "records/audit_seal.h"
#include "records/json/parse.h"

using namespace ormalux;

namespace {

// Takes the value without checking for an error, so it is meant for text that is valid JSON; the
// failures under test come from the step after it.
json::Value parse(const std::string& text) { return json::parse(text).value(); }

// The required members without their braces, so a case can append more members after a comma or
// repeat one of these.
const char* kRequired =
    R"("eventType":"e","inferenceModel":"m","scrubberModel":"s","routeDestination":"local","userPiiBypass":true,"injectionGuardModel":"g")";

// Adds the braces and reduces the result to one string, "ok" or the error, so good and bad input
// fit in one table.
std::string seal_request_error(const std::string& members) {
    auto r = json::from_value<PrivacyFilterSealRequest>(parse("{" + members + "}"));
    return r.ok() ? "ok" : r.error();
}

// Short, distinct values make a swapped field visible in the written text. The payload contains
// quotes so that escaping is exercised, and tests that need another value edit the written line
// instead of this record.
AuditLine sample_line() {
    AuditLine l;
    l.event_type = "audit.consent.accepted";
    l.timestamp_ms = 1767614400123;
    l.device_hash = "d";
    l.authenticator_hash = "a";
    l.active_model_hash = "m";
    l.route_model_hash = "r";
    l.timestamp_hash = "t";
    l.payload_hash = "{\"x\":1}";
    l.previous_hash = std::string(64, '0');
    l.risk_tier = "low";
    l.approved = false;
    l.seal_hash = "s";
    return l;
}

}  // namespace

TEST(AuditSealRecords, AuditSealRequestReadsObjectAndPositionalForms) {
    auto only = json::from_value<AuditSealRequest>(parse(R"({"eventType":"audit.session.locked","approved":null})"));
    ASSERT_TRUE(only.ok()) << only.error();
    EXPECT_EQ(only->event_type, "audit.session.locked");
    // The four absent members and the explicit null on approved all read as unset.
    EXPECT_FALSE(only->profile_id || only->authenticator_hash || only->payload_hash || only->risk_tier ||
                 only->approved);

    // Array elements are matched by position, and the empty string in second place stays a set,
    // empty profile_id, unlike the nulls after it. The risk tier is not checked against a list of
    // known words.
    auto pos = json::from_value<AuditSealRequest>(parse(R"(["e","",null,null,null,"{}","weird",false])"));
    ASSERT_TRUE(pos.ok()) << pos.error();
    EXPECT_EQ(pos->profile_id, "");
    EXPECT_EQ(pos->payload_hash, "{}");
    EXPECT_EQ(pos->risk_tier, "weird");
    EXPECT_EQ(pos->approved, false);

    // Null in a required field is a type error, while leaving the field out is a missing one. In
    // the array form the full count of 8 is required, even though the object form accepts
    // eventType alone.
    const std::pair<const char*, const char*> errors[] = {
        {R"({"eventType":null})", "invalid type: null, expected a string"},
        {R"({"profileId":"p"})", "missing field `eventType`"},
        {R"(["e"])", "invalid length 1, expected struct AuditSealRequest with 8 elements"},
        {R"("e")", "invalid type: string \"e\", expected struct AuditSealRequest"},
    };
    for (const auto& [text, error] : errors)
        EXPECT_EQ(json::from_value<AuditSealRequest>(parse(text)).error(), error) << text;
}

TEST(AuditSealRecords, PrivacyFilterSealRequestFieldRules) {
    // Copied into a std::string because two C strings cannot be joined with +.
    const std::string req = kRequired;
    // Counts must fit 32 unsigned bits: 4294967295 passes and one more is refused, and 3.0 is
    // refused for being written as a floating-point number. Where eventType and
    // injectionGuardModel are both missing, the error names only eventType.
    const std::pair<std::string, std::string> cases[] = {
        {req, "ok"},
        {R"("eventType":"e","inferenceModel":"m","scrubberModel":"s","routeDestination":"l","injectionGuardModel":"g")",
         "missing field `userPiiBypass`"},
        {R"("inferenceModel":"m","scrubberModel":"s","routeDestination":"l","userPiiBypass":true)",
         "missing field `eventType`"},
        {req + R"(,"userPiiBypass":null)", "invalid type: null, expected a boolean"},  // the last repeat counts
        {req + R"(,"piiCount":4294967295)", "ok"},
        {req + R"(,"piiCount":4294967296)", "invalid value: integer `4294967296`, expected u32"},
        {req + R"(,"piiCount":-1)", "invalid value: integer `-1`, expected u32"},
        {req + R"(,"piiCount":3.0)", "invalid type: floating point `3.0`, expected u32"},
        {req + R"(,"injectionConfidence":"0.5")", "invalid type: string \"0.5\", expected f32"},
        {req + R"(,"categoryCounts":{"EMAIL":-1})", "invalid value: integer `-1`, expected u32"},
        {req + R"(,"categoryCounts":[1])", "invalid type: sequence, expected a map"},
        {req + R"(,"stagesExecuted":[1])", "invalid type: integer `1`, expected a string"},
        {req + R"(,"stagesExecuted":"web_search")", "invalid type: string \"web_search\", expected a sequence"},
        {req + R"(,"activeLayerManifest":7)", "invalid type: integer `7`, expected struct ActiveLayerManifest"},
    };
    for (const auto& [members, error] : cases) EXPECT_EQ(seal_request_error(members), error) << members;

    auto null_bypass = json::from_value<PrivacyFilterSealRequest>(parse(
        R"({"eventType":"e","inferenceModel":"m","scrubberModel":"s","routeDestination":"l","userPiiBypass":null,"injectionGuardModel":"g"})"));
    EXPECT_EQ(null_bypass.error(), "invalid type: null, expected a boolean");

    // Covers the conversions that succeed: the integer 1 is accepted for a float, the category map
    // comes out sorted with "a" before "b", and the nested manifest is itself read by position.
    auto full = json::from_value<PrivacyFilterSealRequest>(parse(
        "{" + req +
        R"(,"injectionConfidence":1,"webSearchPayload":false,"categoryCounts":{"b":2,"a":1},"activeLayerManifest":[["global"],[],[],"h"]})"));
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full->injection_confidence, 1.0f);
    // The payload may be any JSON value, so false is kept as a value. Only null, checked below,
    // leaves it unset.
    EXPECT_EQ(full->web_search_payload, json::Value(false));
    EXPECT_EQ(full->category_counts->begin()->first, "a");
    EXPECT_EQ(full->active_layer_manifest->layer_hash, "h");
    auto no_payload = json::from_value<PrivacyFilterSealRequest>(parse("{" + req + R"(,"webSearchPayload":null})"));
    EXPECT_FALSE(no_payload->web_search_payload.has_value());

    std::string elements = R"("e",null,null,"m","s","l",true,"g")";
    // Eight elements plus the 17 nulls for i = 8 to 24 make 25, one short of the 26 required. The
    // next two checks add one null to fit exactly and two to exceed the count, which has a message
    // of its own.
    for (int i = 8; i < 25; ++i) elements += ",null";
    EXPECT_EQ(json::from_value<PrivacyFilterSealRequest>(parse("[" + elements + "]")).error(),
              "invalid length 25, expected struct PrivacyFilterSealRequest with 26 elements");
    EXPECT_TRUE(json::from_value<PrivacyFilterSealRequest>(parse("[" + elements + ",null]")).ok());
    EXPECT_EQ(json::from_value<PrivacyFilterSealRequest>(parse("[" + elements + ",null,null]")).error(),
              "invalid length 27, expected fewer elements in array");
}

TEST(AuditChainRecords, AuditLineIsOneCompactLineInDeclaredOrder) {
    const std::string text = json::write_compact(sample_line());
    EXPECT_EQ(text,
              R"({"schemaVersion":1,"eventType":"audit.consent.accepted","timestampMs":1767614400123,"deviceHash":"d",)"
              R"("authenticatorHash":"a","activeModelHash":"m","routeModelHash":"r","timestampHash":"t",)"
              R"("payloadHash":"{\"x\":1}","previousHash":")" +
                  std::string(64, '0') + R"(","riskTier":"low","approved":false,"sealHash":"s"})");
    EXPECT_EQ(json::from_text<AuditLine>(text).value(), sample_line());
    // Whitespace around the object is accepted, including the line ending that remains when a
    // record is read from a file of lines.
    EXPECT_EQ(json::from_text<AuditLine>(" \t" + text + "\r\n").value(), sample_line());

    // substr(1) drops the opening brace so that an unknown member can be put first. It is skipped
    // on reading and not kept, so the list written below equals the original text twice.
    auto with_extra = json::from_text<AuditLine>("{\"extra\":[1,{\"a\":2}]," + text.substr(1));
    ASSERT_TRUE(with_extra.ok());
    EXPECT_EQ(json::write_compact(std::vector<AuditLine>{*with_extra, *with_extra}), "[" + text + "," + text + "]");
}

TEST(AuditChainRecords, AuditLineReadingErrors) {
    const std::string text = json::write_compact(sample_line());
    // Edits a copy of the line at the first match. The searched text must occur in it, because
    // replace throws when find returns npos. For "{" the first match is the opening brace, not the
    // one inside the payload.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        return t.replace(t.find(from), from.size(), to);
    };
    // Each expected text stops before the column number, apart from the one known to fail at
    // column 1. The timestamp is read as an unsigned 128-bit integer: -5 and 2^128 are out of
    // range, and for 12.5 the reader stops after 12 and expects a comma or brace. A no-break space
    // is not JSON whitespace, so it fails at once.
    const std::pair<std::string, std::string> cases[] = {
        {replace(",\"sealHash\":\"s\"", ""), "missing field `sealHash` at line 1 column "},
        {replace("\"schemaVersion\":1", "\"schemaVersion\":256"),
         "invalid value: integer `256`, expected u8 at line 1 column "},
        {replace("{", "{\"eventType\":\"x\","), "duplicate field `eventType` at line 1 column "},
        {replace("1767614400123", "-5"), "number out of range at line 1 column "},
        {replace("1767614400123", "\"1767614400123\""), "invalid number at line 1 column "},
        {replace("1767614400123", "12.5"), "expected `,` or `}` at line 1 column "},
        {replace("1767614400123", "340282366920938463463374607431768211456"), "number out of range at line 1 column "},
        {text + "x", "trailing characters at line 1 column "},
        {"\xc2\xa0" + text, "expected value at line 1 column 1"},
        {"[1]", "invalid length 1, expected struct AuditLine with 13 elements at line 1 column "},
    };
    for (const auto& [input, prefix] : cases) {
        auto r = json::from_text<AuditLine>(input);
        ASSERT_FALSE(r.ok()) << input;
        EXPECT_EQ(r.error().substr(0, prefix.size()), prefix) << input;
    }
    // One less than the refused value above, 2^128 - 1, is the largest that fits, which is the
    // number with all 128 bits set.
    auto big = json::from_text<AuditLine>(replace("1767614400123", "340282366920938463463374607431768211455"));
    ASSERT_TRUE(big.ok()) << big.error();
    EXPECT_EQ(big->timestamp_ms, ~static_cast<u128>(0));
}

TEST(AuditChainRecords, ChronoStateReceiptMetaAndTextLists) {
    EXPECT_EQ(json::write_indented(ChronoState{1, "2026-12-14"}),
              "{\n  \"schema_version\": 1,\n  \"last_seen_date\": \"2026-12-14\"\n}");
    EXPECT_EQ(json::from_text<ChronoState>(json::write_indented(ChronoState{1, "2026-12-14"})).value().last_seen_date,
              "2026-12-14");
    // A version of 300 is refused instead of being cut down to a smaller number, and a missing
    // date is an error with no default.
    EXPECT_FALSE(json::from_text<ChronoState>(R"({"schema_version":300,"last_seen_date":"2026-12-14"})").ok());
    EXPECT_FALSE(json::from_text<ChronoState>(R"({"schema_version":1})").ok());

    // Fields left unset are still written, as empty strings, so the member list of a receipt does
    // not vary.
    SealReceipt r;
    r.event_type = "e";
    r.timestamp_ms = 5;
    r.previous_hash = std::string(64, '0');
    r.chain_position = 0;
    r.bytes_written = 700;
    EXPECT_EQ(json::write_compact(r),
              R"({"eventType":"e","timestampMs":5,"deviceHash":"","authenticatorHash":"","activeModelHash":"",)"
              R"("routeModelHash":"","timestampHash":"","payloadHash":"","previousHash":")" +
                  std::string(64, '0') + R"(","sealHash":"","chainPosition":0,"bytesWritten":700})");

    // The payload's members are written in sorted order, not in the order they were read:
    // inferenceModel comes first although the text has scrubberModel first.
    AuditMetaEntry e{"h", parse(R"({"scrubberModel":"s","inferenceModel":"i"})")};
    EXPECT_EQ(json::write_compact(e), R"({"sealHash":"h","payload":{"inferenceModel":"i","scrubberModel":"s"}})");
    // A null payload is a valid value and differs from an absent one, which is refused on the next
    // line.
    EXPECT_EQ(json::from_text<AuditMetaEntry>(R"(["h",null])").value(), (AuditMetaEntry{"h", json::Value()}));
    EXPECT_FALSE(json::from_text<AuditMetaEntry>(R"({"sealHash":"h"})").ok());

    EXPECT_EQ(json::write_compact(std::vector<std::string>{}), "[]");
    // The list holds texts, not objects, so an element that is itself JSON is written as a quoted
    // string with its quotes escaped.
    EXPECT_EQ(json::write_compact(std::vector<std::string>{R"({"sessionId":"a"})"}), R"(["{\"sessionId\":\"a\"}"])");
}
