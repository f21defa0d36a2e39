// A value is masked in every form a reader takes for the same value: across
// a line break, in other letter case, in another Unicode form, inside text of
// a script written without spaces, one line of a key block quoted alone; and
// a card inside a longer run of numbers is cut at its own digits.
#include <gtest/gtest.h>

#include <random>

#include "services/privacy_filter/scrub.h"
#include "services/privacy_filter/validators.h"
#include "services/privacy_filter/what_leaves.h"

namespace ormalux::services::privacy_filter {
namespace {

using leaves::longest_piece;

// The question scrubbed after `context`, with `known` remembered.
std::string scrubbed(const std::string& text, const KnownValues& known, std::vector<std::string_view> context = {}) {
    context.push_back(text);
    auto out = scrub_texts(context, {"global"}, {}, known);
    EXPECT_TRUE(out.ok()) << out.error();
    return out.ok() ? out->back().clean_text : "";
}

struct Form {
    std::string name, known, text, clean;
};

TEST(PrivacySameValue, EveryFormOfARememberedValueIsMaskedAndNothingElse) {
    const std::string nfc = "Jos\xC3\xA9", nfd = "Jose\xCC\x81";
    const std::vector<Form> forms = {
        {"as typed", "Annika Berg", "Met Annika Berg today", "Met [PERSON_01] today"},
        {"line break", "Annika Berg", "Met Annika\nBerg today", "Met [PERSON_01] today"},
        {"carriage return and line feed", "Annika Berg", "Met Annika\r\nBerg today", "Met [PERSON_01] today"},
        {"two spaces", "Annika Berg", "Met Annika  Berg today", "Met [PERSON_01] today"},
        {"tab", "Annika Berg", "Met Annika\tBerg today", "Met [PERSON_01] today"},
        {"no-break space", "Annika Berg",
         "Met Annika\xC2\xA0"
         "Berg today",
         "Met [PERSON_01] today"},
        {"ideographic space", "Annika Berg",
         "Met Annika\xE3\x80\x80"
         "Berg today",
         "Met [PERSON_01] today"},
        {"capitals", "Annika Berg", "Met ANNIKA BERG today", "Met [PERSON_01] today"},
        {"small letters", "Annika Berg", "Met annika berg today", "Met [PERSON_01] today"},
        {"remembered with a line break", "Annika\nBerg", "Met Annika Berg today", "Met [PERSON_01] today"},
        {"combining accent after the composed letter", nfc + " Berg", "Met " + nfd + " Berg today",
         "Met [PERSON_01] today"},
        {"composed letter after the combining accent", nfd + " Berg", "Met " + nfc + " Berg today",
         "Met [PERSON_01] today"},
        {"capital with a combining accent", nfc + " Berg", "Met JOSE\xCC\x81 BERG today", "Met [PERSON_01] today"},
        {"non-ASCII capitals", "\xC3\x85sa Str\xC3\xB6m", "Met \xC3\x85SA STR\xC3\x96M today", "Met [PERSON_01] today"},
        {"a combining mark after a composed letter", "Nguy\xE1\xBB\x85n V\xC4\x83n",
         "Met Nguy\xC3\xAA\xCC\x83n V\xC4\x83n today", "Met [PERSON_01] today"},
        {"inside a longer word", "Annika Berg", "Met Annika Bergstrom today", "Met Annika Bergstrom today"},
        {"inside a longer word in capitals", "Annika Berg", "Met ANNIKA BERGSTROM today", "Met ANNIKA BERGSTROM today"},
        {"a letter before it", "Annika Berg", "Met XAnnika Berg today", "Met XAnnika Berg today"},
        {"beside a non-ASCII letter", "Annika Berg", "Met Annika Berg\xC3\xA9 today", "Met Annika Berg\xC3\xA9 today"},
        {"a literal placeholder", "Annika Berg", "Met [PERSON_01] today", "Met [PERSON_01] today"},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(scrubbed(f.text, {{f.known, "PERSON"}}), f.clean);
    }
}

// The forms share the value's placeholder, and the map holds the value as
// it was found.
TEST(PrivacySameValue, FormsShareOnePlaceholder) {
    auto out = scrub_texts({"Annika Berg, ANNIKA\nBERG and annika  berg"}, {"global"}, {}, {{"Annika Berg", "PERSON"}});
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->front().clean_text, "[PERSON_01], [PERSON_01] and [PERSON_01]");
    EXPECT_EQ(out->front().roundtripMap, (RoundtripMap{{"[PERSON_01]", "Annika Berg"}}));
}

// A value one text of the request holds labelled is masked in another form
// where another text holds it bare.
TEST(PrivacySameValue, AValueFoundInTheRequestIsMaskedInItsOtherForms) {
    const std::string clean =
        scrubbed("is HUNTER2-PROD-77 still right?", {}, {"settings:\nDB_PASSWORD=hunter2-prod-77\n"});
    EXPECT_EQ(clean, "is [ENV_VAR_VALUE_01] still right?");
}

TEST(PrivacySameValue, AValueInsideTextOfAnUnspacedScriptIsMasked) {
    const std::vector<Form> forms = {
        {"Thai, inside a sentence", "สมชาย", "คุณสมชายไปไหน", "คุณ[PERSON_01]ไปไหน"},
        {"Thai, at the start", "สมชาย", "สมชายไปตลาด", "[PERSON_01]ไปตลาด"},
        {"Thai, after a tone mark", "สมชาย", "พี่สมชายมาแล้ว", "พี่[PERSON_01]มาแล้ว"},
        {"Thai, a mark of the next letter after it", "สมชาย", "สมชายี", "สมชายี"},
        {"Thai, tone mark before the vowel below", "ปู่ดำ", "คุณป\u0E48\u0E39ดำมา", "คุณ[PERSON_01]มา"},
        {"Thai, vowel below before the tone mark", "ป\u0E48\u0E39ดำ", "คุณปู่ดำมา", "คุณ[PERSON_01]มา"},
        {"Thai, beside Latin letters", "สมชาย", "Mrสมชาย", "Mrสมชาย"},
        {"Lao", "ສົມໃຈ", "ທ່ານສົມໃຈໄປ", "ທ່ານ[PERSON_01]ໄປ"},
        {"Khmer", "សុខា", "លោកសុខាទៅ", "លោក[PERSON_01]ទៅ"},
        {"Myanmar", "အောင်ကို", "ဦးအောင်ကိုသွား", "ဦး[PERSON_01]သွား"},
        {"Chinese", "王小明", "我叫王小明。", "我叫[PERSON_01]。"},
        {"Chinese, two letters and a Latin name", "王明 Lee", "我叫王明 Lee。", "我叫[PERSON_01]。"},
        {"Chinese, one letter and a number", "王 42", "他是王 42。", "他是[PERSON_01]。"},
        {"Japanese", "田中太郎", "田中太郎さんは来ます", "[PERSON_01]さんは来ます"},
        {"Japanese, after katakana", "田中太郎", "マネージャー田中太郎です", "マネージャー[PERSON_01]です"},
        {"Latin words stay whole tokens", "Ann Lee", "Annual Leeway", "Annual Leeway"},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(scrubbed(f.text, {{f.known, "PERSON"}}), f.clean);
    }
}

TEST(PrivacySameValue, ARememberedThaiNameLeavesNowhereInAnEssay) {
    const std::string name = "สมชาย";
    std::string essay;
    const char* pieces[] = {"วันนี้คุณ", "ไปทำงานที่สำนักงาน และ", "บอกว่าจะกลับบ้านช้า ", "เพื่อนของ", "ชื่อสมศรี ", "ทุกคนรู้จัก"};
    for (int i = 0; i < 24; ++i) essay += std::string(pieces[i % std::size(pieces)]) + name;
    const std::string clean = scrubbed(essay, {{name, "PERSON"}});
    EXPECT_EQ(clean.find(name), std::string::npos) << clean;
    EXPECT_NE(clean.find("สมศรี"), std::string::npos);
}

const std::string kKeyLines[] = {
    "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW",
    "QyNTUxOQAAACDPUxGNfwlHa0iCiCIvGxZu+EXMVo3PmPz6zIx+T4Qd4AAAAJhX2fjWV9n4",
    "1gAAAAtzc2gtZWQyNTUxOQAAACDPUxGNfwlHa0iCiCIvGxZu+EXMVo3PmPz6zIx+T4Qd4A",
};

std::string key_block(std::string_view label, const std::vector<std::string>& lines) {
    std::string block = "-----BEGIN " + std::string(label) + " PRIVATE KEY-----\n";
    for (const std::string& l : lines) block += l + "\n";
    return block + "-----END " + std::string(label) + " PRIVATE KEY-----";
}

// One line of a remembered key block, quoted alone, is masked; so it is
// where the request's own document holds the block.
TEST(PrivacySameValue, OneLineOfARememberedKeyBlockIsMasked) {
    const std::string block = key_block("OPENSSH", {kKeyLines[0], kKeyLines[1], kKeyLines[2]});
    const std::string& line = kKeyLines[1];
    const std::vector<std::pair<std::string, std::string>> quotes = {
        {"in a sentence", "The key begins " + line + " and goes on."},
        {"on its own line", "The key:\n" + line + "\nthat is all"},
        {"the question itself", line},
        {"with a carriage return", "line:\r\n" + line + "\r\n"},
    };
    for (const auto& [name, text] : quotes) {
        SCOPED_TRACE(name);
        const std::string remembered = scrubbed(text, {{block, "PRIVATE_KEY_BLOCK"}});
        EXPECT_EQ(remembered.find(line), std::string::npos) << remembered;
        EXPECT_NE(remembered.find("[PRIVATE_KEY_BLOCK_01]"), std::string::npos) << remembered;
        const std::string same_request = scrubbed(text, {}, {"Read this:\n" + block + "\nok"});
        EXPECT_EQ(same_request.find(line), std::string::npos) << same_request;
    }
    // A short line of a block is no value of its own.
    EXPECT_EQ(scrubbed("the word ab12 is short", {{"-----BEGIN X\nab12\n-----END X", "PRIVATE_KEY_BLOCK"}}),
              "the word ab12 is short");
}

// No label length lets a key's body leave.
TEST(PrivacySameValue, AKeyBlockWithALongLabelIsMasked) {
    const std::vector<std::string> body = {"MIIBOgIBAAJBAKj34GkxFhD90vcNLYLInFEX", "6Ppy1tPf9Cnzj4p4WGeKLs1Pt8Qu",
                                           "KUpRKfFLfRYC9AIKjbJTWit+CqvjWYzvQwEC"};
    for (size_t length : {1u, 60u, 64u, 65u, 70u, 200u}) {
        SCOPED_TRACE(length);
        const std::string text = "Here:\n" + key_block(std::string(length, 'A'), body) + "\nthanks";
        const std::string clean = scrubbed(text, {});
        for (const std::string& line : body) EXPECT_LE(longest_piece(clean, line), 3u) << clean;
        EXPECT_NE(clean.find("thanks"), std::string::npos);
    }
}

// A card with Luhn's check digit: `head` and random digits to `length`.
std::string card_number(std::mt19937& rng, const std::string& head, size_t length) {
    std::string digits = head;
    while (digits.size() + 1 < length) digits += static_cast<char>('0' + rng() % 10);
    int sum = 0;
    for (size_t i = 0; i < digits.size(); ++i) {
        int d = digits[digits.size() - 1 - i] - '0';
        if (i % 2 == 0) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
        sum += d;
    }
    return digits + static_cast<char>('0' + (10 - sum % 10) % 10);
}

// Grouped as printed: fours, with Amex's and Diners' 4-6-5 and 4-6-4.
std::string printed(const std::string& digits) {
    std::vector<size_t> groups = {4, 4, 4, 4, 4};
    if (digits.size() == 15 || digits.size() == 14) groups = {4, 6, 5};
    std::string out;
    for (size_t at = 0, g = 0; at < digits.size(); at += groups[g++]) {
        if (at) out += ' ';
        out += digits.substr(at, groups[g]);
    }
    return out;
}

std::string digits_of(std::mt19937& rng, size_t n, std::string_view first) {
    std::string out(1, first[rng() % first.size()]);
    while (out.size() < n) out += static_cast<char>('0' + rng() % 10);
    return out;
}

// A card after another number is cut at its own digits: none of them
// leaves, and the number before it stays as typed.
TEST(PrivacySameValue, ACardAfterAnotherNumberIsCutAtItsOwnDigits) {
    const std::vector<std::pair<std::string, size_t>> issuers = {{"4", 16},    {"4", 19},    {"51", 16}, {"55", 16},
                                                                 {"2300", 16}, {"34", 15},   {"37", 15}, {"6011", 16},
                                                                 {"65", 16},   {"3530", 16}, {"62", 17}, {"36", 14}};
    std::mt19937 rng(78);
    for (int i = 0; i < 60; ++i) {
        const auto& [head, length] = issuers[rng() % issuers.size()];
        std::string digits = card_number(rng, head, length);
        // Not one the card check takes for a Thai identification number.
        while (!validate_payment_card(digits)) digits = card_number(rng, head, length);
        const std::string card = printed(digits);
        const std::vector<std::string> before = {
            std::to_string(1990 + rng() % 41),  // a year
            digits_of(rng, 4, "179"),           // a reference
            "0" + digits_of(rng, 3, "0123456789") + " " + digits_of(rng, 3, "179") + " " +
                digits_of(rng, 4, "79"),  // a phone
            digits_of(rng, 6, "179"),     // an order number
        };
        for (const std::string& number : before) {
            SCOPED_TRACE(number + " " + card);
            EXPECT_EQ(scrubbed("Paid " + number + " " + card + " today", {}),
                      "Paid " + number + " [CREDIT_CARD_01] today");
        }
    }
}

TEST(PrivacySameValue, CardsInRunsOfNumbers) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Paid 2026 5555 5555 5555 4444 today", "Paid 2026 [CREDIT_CARD_01] today"},
        {"Ticket 2026-55 8841 5350 1850 2668 7479", "Ticket 2026-55 8841 [CREDIT_CARD_01]"},
        {"Call 0800 4012 8888 8888 1881 99", "Call 0800 [CREDIT_CARD_01] 99"},
        // A whole run the checksum accepts is a card, as the table has it.
        {"ref 0000 0000 0000 0000", "ref [CREDIT_CARD_01]"},
        {"card 4111 1111 1111 1111", "card [CREDIT_CARD_01]"},
        // The digits of an IBAN are no card, and the number after it stays.
        {"IBAN BG51 0254 5516 1055 6889 49 1234", "IBAN [IBAN_01] 1234"},
        {"IBAN DE89 3704 0044 0532 0130 00 1234", "IBAN [IBAN_01] 1234"},
        {"IBAN NL91 ABNA 0417 1643 00 5555", "IBAN [IBAN_01] 5555"},
        {"IBAN GB82 WEST 1234 5698 7654 32 4111", "IBAN [IBAN_01] 4111"},
    };
    for (const auto& [text, clean] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(scrubbed(text, {}), clean);
    }
}

// A long reference is a card only where the whole of it passes the card
// check, as the table has it; no part of it is taken for one by chance.
TEST(PrivacySameValue, LongReferencesAreNoCardsByChance) {
    std::mt19937 rng(18);
    for (int i = 0; i < 100; ++i) {
        // Beginning as no card does: a part of it that does may be one.
        const std::string digits = digits_of(rng, 18 + rng() % 2, "0179");
        const std::string reference = printed(digits);
        SCOPED_TRACE(reference);
        const std::string clean = scrubbed("Reference " + reference + " paid", {});
        EXPECT_EQ(clean, validate_payment_card(digits) ? "Reference [CREDIT_CARD_01] paid"
                                                       : "Reference " + reference + " paid");
    }
}

}  // namespace
}  // namespace ormalux::services::privacy_filter
