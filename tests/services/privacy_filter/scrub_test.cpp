// The scrub engine, the reveal and the entity overlay merge.
#include <gtest/gtest.h>

#include "services/privacy_filter/layers.h"
#include "services/privacy_filter/merge.h"
#include "services/privacy_filter/reveal.h"
#include "services/privacy_filter/scrub.h"
#include "util/hash.h"

namespace ormalux::services::privacy_filter {
namespace {

ScrubOutcome scrub(std::string_view text, std::vector<std::string> layers = {"global"}) {
    auto out = scrub_text(text, layers, {});
    EXPECT_TRUE(out.ok()) << out.error();
    return out.ok() ? std::move(out).value() : ScrubOutcome{};
}

using Counts = std::map<std::string, uint32_t>;

TEST(PrivacyScrub, EmptyTextAndTextWithoutMatches) {
    ScrubOutcome empty = scrub("");
    EXPECT_EQ(empty.clean_text, "");
    EXPECT_TRUE(empty.redactions.empty());
    EXPECT_TRUE(empty.roundtripMap.empty());
    EXPECT_EQ(empty.pii_count, 0u);
    EXPECT_EQ(empty.roundtrip_map_hash, sha256_hex("{}"));
    EXPECT_EQ(empty.clean_query_hash, sha256_hex(""));
    EXPECT_EQ(empty.query_hash, sha256_hex(""));
    EXPECT_EQ(empty.active_layer_manifest.active_layers, std::vector<std::string>{"global"});
    EXPECT_EQ(empty.active_layer_manifest.layer_hash, compute_layer_hash({"global"}));

    ScrubOutcome plain = scrub("nothing to see here");
    EXPECT_EQ(plain.clean_text, "nothing to see here");
    EXPECT_EQ(plain.clean_query_hash, plain.query_hash);
}

TEST(PrivacyScrub, RepeatedAndDistinctValuesAreNumberedFromTheEnd) {
    ScrubOutcome twice = scrub("a@example.com and a@example.com");
    EXPECT_EQ(twice.clean_text, "[EMAIL_01] and [EMAIL_01]");
    EXPECT_EQ(twice.roundtripMap.size(), 1u);
    EXPECT_EQ(twice.category_counts, (Counts{{"EMAIL", 2}}));
    EXPECT_EQ(twice.pii_count, 2u);

    ScrubOutcome two = scrub("a@example.com then b@example.com");
    EXPECT_EQ(two.clean_text, "[EMAIL_02] then [EMAIL_01]");
    ASSERT_EQ(two.redactions.size(), 2u);
    EXPECT_EQ(two.redactions[0].placeholder, "[EMAIL_01]");
    EXPECT_EQ(two.redactions[0].start, 19u);
    EXPECT_EQ(two.redactions[1].placeholder, "[EMAIL_02]");
    EXPECT_EQ(two.roundtrip_map_hash, sha256_hex(R"({"[EMAIL_01]":"b@example.com","[EMAIL_02]":"a@example.com"})"));

    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += "u" + std::to_string(i) + "@example.com ";
    EXPECT_EQ(scrub(hundred).clean_text.substr(0, 11), "[EMAIL_100]");
}

TEST(PrivacyScrub, ValueGroupsTiesAndOverlaps) {
    EXPECT_EQ(scrub("Passport no: X1234567").clean_text, "Passport no: [PASSPORT_GENERIC_01]");

    ScrubOutcome ip = scrub("host 10.0.0.1");
    EXPECT_EQ(ip.clean_text, "host [IPV4_PRIVATE_01]");
    EXPECT_EQ(ip.category_counts, (Counts{{"IPV4_PRIVATE", 1}}));

    ScrubOutcome url = scrub("https://bob:alice@example.com/x");
    EXPECT_EQ(url.clean_text, "[URL_WITH_CREDS_01]");
    EXPECT_EQ(url.category_counts, (Counts{{"URL_WITH_CREDS", 1}}));

    EXPECT_EQ(scrub("card 4111 1111 1111 1112").clean_text, "card 4111 1111 1111 1112");
}

TEST(PrivacyScrub, CountryLayersAndTheThaiCardRule) {
    std::string emirates = "Emirates ID: 784-1990-1234567-1";
    EXPECT_EQ(scrub(emirates).clean_text, emirates);
    EXPECT_EQ(scrub(emirates, {"country:AE"}).clean_text, "Emirates ID: [AE_EMIRATES_ID_01]");

    std::string thai = "เลขประจำตัวประชาชน 1101700230716";
    EXPECT_EQ(scrub(thai).clean_text, thai);
    EXPECT_EQ(scrub(thai, {"country:TH"}).clean_text, "เลขประจำตัวประชาชน [TH_NATIONAL_ID_01]");
}

TEST(PrivacyScrub, DeterministicAndFailsClosedOnBadInput) {
    std::string text = "mail a@b.org from 10.1.2.3, key sk-ant-api03-abcdefghijklmnopqrstu";
    ScrubOutcome a = scrub(text), b = scrub(text);
    EXPECT_EQ(a.clean_text, b.clean_text);
    EXPECT_EQ(a.redactions, b.redactions);
    EXPECT_EQ(a.roundtrip_map_hash, b.roundtrip_map_hash);
    EXPECT_FALSE(scrub_text("bad \xFF utf8", {}, {}).ok());
}

// Texts that leave together share their placeholders: one value, one
// placeholder in every text; two values, two placeholders, never one number
// for both.
TEST(PrivacyScrub, SeveralTextsShareOnePlaceholderMap) {
    const std::string query = "ask b@example.com";
    auto joint = scrub_texts({"from a@example.com, cc b@example.com", "nothing here", query}, {"global"}, {});
    ASSERT_TRUE(joint.ok()) << joint.error();
    ASSERT_EQ(joint->size(), 3u);
    const ScrubOutcome& first = (*joint)[0];
    const ScrubOutcome& last = (*joint)[2];
    // The last text is numbered as it would be alone; the others go on from it.
    EXPECT_EQ(last.clean_text, scrub(query).clean_text);
    EXPECT_EQ(last.query_hash, sha256_hex(query));
    EXPECT_EQ(first.clean_text, "from [EMAIL_02], cc [EMAIL_01]");
    EXPECT_EQ(first.roundtripMap, (RoundtripMap{{"[EMAIL_01]", "b@example.com"}, {"[EMAIL_02]", "a@example.com"}}));
    EXPECT_EQ(last.roundtripMap, (RoundtripMap{{"[EMAIL_01]", "b@example.com"}}));
    EXPECT_EQ(first.category_counts, (Counts{{"EMAIL", 2}}));
    EXPECT_EQ((*joint)[1].clean_text, "nothing here");
    EXPECT_EQ((*joint)[1].pii_count, 0u);

    EXPECT_FALSE(scrub_texts({"fine", "bad \xFF utf8"}, {}, {}).ok());
}

// A placeholder already written in a text (a prompt's example, one an
// earlier answer kept) is never given to a new value: the reveal would put
// that value in its place too.
TEST(PrivacyScrub, PlaceholdersAlreadyWrittenAreNotGivenAgain) {
    EXPECT_EQ(scrub("keep [EMAIL_01] as written; mail a@example.com").clean_text,
              "keep [EMAIL_01] as written; mail [EMAIL_02]");
    auto joint =
        scrub_texts({"Keep placeholders such as [EMAIL_01] and [EMAIL_03] exactly.", "b@example.com", "a@example.com"},
                    {"global"}, {});
    ASSERT_TRUE(joint.ok()) << joint.error();
    EXPECT_EQ((*joint)[2].clean_text, "[EMAIL_02]");
    EXPECT_EQ((*joint)[1].clean_text, "[EMAIL_04]");
    EXPECT_EQ((*joint)[0].clean_text, "Keep placeholders such as [EMAIL_01] and [EMAIL_03] exactly.");
    // Other names, numbers of one digit and lower-case forms are not placeholders.
    EXPECT_EQ(scrub("[EMAIL_1] [email_01] [PHONE_01] a@example.com").clean_text,
              "[EMAIL_1] [email_01] [PHONE_01] [EMAIL_01]");
}

TEST(PrivacyScrub, CustomPatternsComeAfterTheTable) {
    auto re = Regex::compile("secret-[0-9]+");
    ASSERT_TRUE(re.ok());
    auto out = scrub_text("a secret-42 b", {}, {CustomPattern{"PROJECT", *re}});
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->clean_text, "a [PROJECT_01] b");
    ASSERT_EQ(out->redactions.size(), 1u);
    EXPECT_EQ(out->redactions[0].category, "custom");
    EXPECT_EQ(out->redactions[0].layer, "user-custom");
}

// Overlapping findings are masked as one: the match that starts first keeps
// its kind and covers the other's rest, which would otherwise be left raw.
TEST(PrivacyScrub, OverlappingMatchesMaskTheirUnion) {
    ScrubOutcome phone_ip = scrub("call +1 415 555 0100 203.0.113.42 now");
    EXPECT_EQ(phone_ip.clean_text, "call [PHONE_E164_01] now");
    EXPECT_EQ(phone_ip.roundtripMap, (RoundtripMap{{"[PHONE_E164_01]", "+1 415 555 0100 203.0.113.42"}}));
    EXPECT_EQ(phone_ip.category_counts, (Counts{{"PHONE_E164", 1}}));
    EXPECT_EQ(reverse_substitute(phone_ip.clean_text, phone_ip.roundtripMap)->revealed_text,
              "call +1 415 555 0100 203.0.113.42 now");

    // A chain of overlaps widens the first one each time; a match that only
    // touches the union stays apart.
    auto a = Regex::compile("ab"), b = Regex::compile("bcd"), c = Regex::compile("de"), d = Regex::compile("fg");
    ASSERT_TRUE(a.ok() && b.ok() && c.ok() && d.ok());
    auto out = scrub_text("xabcdefgx", {}, {{"A", *a}, {"B", *b}, {"C", *c}, {"D", *d}});
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->clean_text, "x[A_01][D_01]x");
    EXPECT_EQ(out->roundtripMap, (RoundtripMap{{"[A_01]", "abcde"}, {"[D_01]", "fg"}}));
    EXPECT_EQ(out->pii_count, 2u);
}

// What an earlier turn replaced is masked wherever it comes back, with or
// without the label that found it, under this scrub's own numbering; the
// longest value first, so a shorter one inside it does not split it.
TEST(PrivacyScrub, KnownValuesAreMaskedBeforeThePatterns) {
    const KnownValues known = {{"Qw3eR5tY7uI9oP1aS2dF", "API_KEY_GENERIC"},
                               {"hunter2-prod", "DB_PASSWORD"},
                               {"Jane Doe", "PERSON"},
                               {"Jane", "PERSON"}};
    auto out = scrub_texts(
        {"the key was Qw3eR5tY7uI9oP1aS2dF, the password hunter2-prod", "Jane Doe wrote to Jane about x@example.org"},
        {"global"}, {}, known);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ((*out)[0].clean_text, "the key was [API_KEY_GENERIC_01], the password [DB_PASSWORD_01]");
    EXPECT_EQ((*out)[1].clean_text, "[PERSON_02] wrote to [PERSON_01] about [EMAIL_01]");
    EXPECT_EQ((*out)[1].roundtripMap,
              (RoundtripMap{{"[EMAIL_01]", "x@example.org"}, {"[PERSON_01]", "Jane"}, {"[PERSON_02]", "Jane Doe"}}));
    EXPECT_EQ((*out)[0].category_counts, (Counts{{"API_KEY_GENERIC", 1}, {"DB_PASSWORD", 1}}));

    // A known value and a pattern's match that overlap it are one placeholder.
    auto overlapped = scrub_texts({"mail ann@example.org.uk"}, {"global"}, {}, {{"example.org", "DOMAIN"}});
    ASSERT_TRUE(overlapped.ok()) << overlapped.error();
    EXPECT_EQ((*overlapped)[0].clean_text, "mail [EMAIL_01]");
    EXPECT_EQ((*overlapped)[0].roundtripMap.at("[EMAIL_01]"), "ann@example.org.uk");
}

// A passage's values are found in the document's text around it: one cut by
// the passage's edge becomes the whole value's placeholder, also where the
// label that finds it lies outside the passage; the surroundings never show.
TEST(PrivacyScrub, PassagesAreSearchedWithTheirSurroundings) {
    const std::string passage = "example.org asked, and _key = Qw3eR5tY7uI9oP1aS2dF fixed it; ring +47 22 3";
    const std::vector<Passage> around = {{passage, "Mail bob.smith@", "3 44 55 today."}};
    const std::string system = "Documents:\n[1] notes.txt: " + passage + "\n";
    auto out = scrub_texts({system, "what did he ask?"}, {"global"}, {}, {}, around);
    ASSERT_TRUE(out.ok()) << out.error();
    const ScrubOutcome& s = (*out)[0];
    EXPECT_EQ(s.clean_text,
              "Documents:\n[1] notes.txt: [EMAIL_01] asked, and _key = Qw3eR5tY7uI9oP1aS2dF fixed it; ring "
              "[PHONE_E164_01]\n");
    EXPECT_EQ(s.roundtripMap,
              (RoundtripMap{{"[EMAIL_01]", "bob.smith@example.org"}, {"[PHONE_E164_01]", "+47 22 33 44 55"}}));

    // The label cut by the edge: "api" lies before the passage.
    const std::string cut_label = "_key = Qw3eR5tY7uI9oP1aS2dF was rotated";
    auto cut = scrub_texts({cut_label}, {"global"}, {}, {}, {{cut_label, "set the api", ""}});
    ASSERT_TRUE(cut.ok()) << cut.error();
    EXPECT_EQ((*cut)[0].clean_text, "_key = [GENERIC_API_KEY_01] was rotated");

    EXPECT_FALSE(scrub_texts({"x"}, {}, {}, {}, {{"x", "bad \xFF", ""}}).ok());
}

TEST(PrivacyReveal, CountsAndReplacement) {
    RoundtripMap map = {{"[EMAIL_01]", "a@b.org"}, {"[IBAN_01]", "GB82WEST12345698765432"}};
    auto r = reverse_substitute("[EMAIL_01], [EMAIL_01] [EMAIL_01] [EMAIL_07] [EMAIL_07] [email_01] [IBAN_1]", map);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->revealed_text, "a@b.org, a@b.org a@b.org [EMAIL_07] [EMAIL_07] [email_01] [IBAN_1]");
    EXPECT_EQ(r->unmapped_placeholder_count, 2u);
    EXPECT_EQ(r->paraphrased_away_count, 1u);

    auto empty = reverse_substitute("x [A_01] y", {});
    EXPECT_EQ(empty->revealed_text, "x [A_01] y");
    EXPECT_EQ(empty->unmapped_placeholder_count, 1u);
    EXPECT_EQ(empty->paraphrased_away_count, 0u);

    // A put-back value is never expanded again; a key of another form is
    // never found.
    auto literal =
        reverse_substitute("[NOTE_01]", {{"[NOTE_01]", "[IBAN_01]"}, {"[IBAN_01]", "x"}, {"[lower_01]", "y"}});
    EXPECT_EQ(literal->revealed_text, "[IBAN_01]");
    EXPECT_EQ(literal->paraphrased_away_count, 2u);
}

TEST(PrivacyReveal, ScrubThenRevealRestoresTheText) {
    std::string text =
        "Hi, write to jane.doe@example.com (or jane.doe@example.com), server 192.168.0.7, "
        "token ghp_abcdefghijklmnopqrstuvwxyz0123456789, Ünïcödé stays, IBAN GB82WEST12345698765432.\n"
        "AWS_SECRET=abc\"def\\ghi\n-----BEGIN EC PRIVATE KEY-----\nMHc\n-----END EC PRIVATE KEY-----";
    ScrubOutcome out = scrub(text, {"global", "country:NO"});
    EXPECT_GT(out.pii_count, 5u);
    EXPECT_EQ(out.clean_text.find("jane.doe"), std::string::npos);
    auto back = reverse_substitute(out.clean_text, out.roundtripMap);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->revealed_text, text);
    EXPECT_EQ(back->unmapped_placeholder_count, 0u);
    EXPECT_EQ(back->paraphrased_away_count, 0u);
}

// Between its markers a block holds key lines, blank lines and PEM headers;
// it is masked whole, headers included.
TEST(PrivacyScrub, AnEncryptedKeyBlockIsMaskedWhole) {
    const std::string text =
        "key:\n-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: "
        "AES-128-CBC,0F1E2D3C4B5A69788796A5B4C3D2E1F0\n\n"
        "MIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun\nVTLw7onLRnrq0/IzW7yWR7QkrmBL7jTKEn5u\n"
        "-----END RSA PRIVATE KEY-----\nend";
    EXPECT_EQ(scrub(text, {"global"}).clean_text, "key:\n[PRIVATE_KEY_BLOCK_01]\nend");
}

TEST(PrivacyScrub, PrintedIbansAreReplacedWhole) {
    const std::string text = "Pay to NO93 8601 1117 947 or DE89 3704 0044 0532 0130 00 by Friday.";
    ScrubOutcome out = scrub(text, {"global", "country:NO"});
    EXPECT_EQ(out.clean_text, "Pay to [IBAN_02] or [IBAN_01] by Friday.");  // numbered as the scrub numbers
    auto back = reverse_substitute(out.clean_text, out.roundtripMap);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->revealed_text, text);
}

std::vector<LocatedSpan> spans(std::string_view text, std::vector<records::DetectedSpan> detected) {
    return locate_detected_spans(detected, text);
}

TEST(PrivacyMerge, LocateDropsSpansThatDoNotFit) {
    std::string text = "caf\xC3\xA9 Bob";
    auto located = spans(text, {{"A", 0, 3, 0.5f}, {"B", 4, 3, 1}, {"C", 0, 99, 1}, {"D", 3, 4, 1}, {"E", 6, 9, 1}});
    ASSERT_EQ(located.size(), 2u);
    EXPECT_EQ(located[0].value, "caf");
    EXPECT_EQ(located[1].value, "Bob");
}

// The sidecar's spans as the scrub's third detector.
std::vector<ScrubOutcome> with_entities(std::vector<std::string_view> texts,
                                        std::vector<std::vector<EntitySpan>> spans) {
    ScrubTexts in;
    in.texts = std::move(texts);
    in.entities = std::move(spans);
    auto out = scrub_texts(in, {"global"}, {});
    EXPECT_TRUE(out.ok()) << out.error();
    return out.ok() ? std::move(out).value() : std::vector<ScrubOutcome>{};
}

TEST(PrivacyEntities, SpansAroundBuiltInValues) {
    std::string text = "Bob mailed a@example.com to Eve";
    ScrubOutcome base = scrub(text);
    // No spans, or only spans inside a built-in value: unchanged.
    ScrubOutcome same = with_entities({text}, {{{"PERSON", 12, 14}}}).front();
    EXPECT_EQ(same.clean_text, base.clean_text);
    EXPECT_EQ(same.pii_count, base.pii_count);

    ScrubOutcome merged = with_entities({text}, {{{"PERSON", 0, 3}, {"PERSON", 28, 31}}}).front();
    EXPECT_EQ(merged.clean_text, "[PERSON_02] mailed [EMAIL_01] to [PERSON_01]");
    EXPECT_EQ(merged.roundtripMap.at("[PERSON_01]"), "Eve");
    EXPECT_EQ(merged.category_counts, (Counts{{"EMAIL", 1}, {"PERSON", 2}}));
    EXPECT_EQ(merged.redactions.back().layer, "parser-overlay:ner");
    EXPECT_EQ(merged.clean_query_hash, sha256_hex(merged.clean_text));
    EXPECT_EQ(merged.query_hash, base.query_hash);
    auto back = reverse_substitute(merged.clean_text, merged.roundtripMap);
    EXPECT_EQ(back->revealed_text, text);

    // A span that runs into a built-in value is masked with it, as one, of
    // the built-in kind; one that ends where the value begins stays apart.
    EXPECT_EQ(with_entities({text}, {{{"X", 4, 12}}}).front().clean_text, "Bob [EMAIL_01] to Eve");
    EXPECT_EQ(with_entities({text}, {{{"X", 4, 11}}}).front().clean_text, "Bob [X_01][EMAIL_01] to Eve");
}

// Categories become placeholder names the reveal restores; an entity found
// once is masked wherever its value stands as a word, in every text, unless
// it is too short to remember ("Bo"); spans that overlap are one.
TEST(PrivacyEntities, CategoriesAreNormalisedAndValuesSpread) {
    auto out =
        with_entities({"Ann and Bo wrote", "and Ann and Bo, Annual"}, {{{"person", 0, 3}, {"first name", 8, 10}}});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].clean_text, "[PERSON_01] and [FIRST_NAME_01] wrote");
    EXPECT_EQ(out[1].clean_text, "and [PERSON_01] and Bo, Annual");
    EXPECT_EQ(normalize_entity_category("person"), "PERSON");
    EXPECT_EQ(normalize_entity_category(" phone number]"), "PHONE_NUMBER");
    EXPECT_EQ(normalize_entity_category("9lives"), "ENTITY_9LIVES");
    EXPECT_EQ(normalize_entity_category("\xC3\xA9"), "ENTITY");

    auto overlapping = with_entities({"Ann met Ann"}, {{{"PERSON", 0, 3}, {"PERSON", 8, 11}, {"PERSON", 1, 6}}});
    EXPECT_EQ(overlapping.front().clean_text, "[PERSON_02]t [PERSON_01]");
    EXPECT_EQ(overlapping.front().roundtripMap.at("[PERSON_02]"), "Ann me");
    // Spans that do not fit their document are dropped.
    EXPECT_EQ(with_entities({"Ann"}, {{{"PERSON", 2, 9}, {"PERSON", 2, 2}}}).front().clean_text, "Ann");
}

}  // namespace
}  // namespace ormalux::services::privacy_filter
