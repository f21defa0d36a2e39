// The built-in pattern table: what each pattern finds (value and validator
// included), the Unicode semantics of \d, \s and \b, the rewritten
// expressions' equality with the table's, and linear-time search.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "match_list.h"
#include "services/privacy_filter/layers.h"
#include "services/privacy_filter/patterns.h"

namespace ormalux::services::privacy_filter {
namespace {

const BuiltinPattern& pattern(std::string_view id) {
    for (const auto& p : builtin_pattern_table())
        if (p.id == id) return p;
    throw std::runtime_error("no pattern " + std::string(id));
}

// The values the pattern keeps in `text`: its value group (or whole match),
// validated.
std::vector<std::string> values_of(std::string_view id, std::string_view text) {
    const BuiltinPattern& p = pattern(id);
    std::vector<std::string> out;
    for (const Found& f : whole_search(p.regex, text)) {
        auto span = f.groups[0];
        if (p.value_group && f.groups[*p.value_group].first != SIZE_MAX) span = f.groups[*p.value_group];
        std::string value(text.substr(span.first, span.second - span.first));
        if (!p.validator || p.validator(value)) out.push_back(value);
    }
    return out;
}

using V = std::vector<std::string>;
struct Case {
    const char* id;
    std::string text;
    V values;
};

const Case kCases[] = {
    {"PRIVATE_KEY_BLOCK",
     "x -----BEGIN RSA PRIVATE KEY-----\nMIIB\nAB\n-----END RSA PRIVATE KEY----- y",
     {"-----BEGIN RSA PRIVATE KEY-----\nMIIB\nAB\n-----END RSA PRIVATE KEY-----"}},
    {"PRIVATE_KEY_BLOCK",
     "-----BEGIN OPENSSH PRIVATE KEY-----\na\n-----END OPENSSH PRIVATE KEY-----\n-----END OPENSSH PRIVATE KEY-----",
     {"-----BEGIN OPENSSH PRIVATE KEY-----\na\n-----END OPENSSH PRIVATE KEY-----"}},
    // The plain PKCS#8 label is not a match (kept as the table defines it).
    {"PRIVATE_KEY_BLOCK", "-----BEGIN PRIVATE KEY-----\nabc\n-----END PRIVATE KEY-----", {}},
    {"PRIVATE_KEY_BLOCK", "-----BEGIN RSA PRIVATE KEY-----\nno end marker", {}},
    {"ANTHROPIC_API_KEY", "key sk-ant-api03-abcdefghijklmnopqrstu end", {"sk-ant-api03-abcdefghijklmnopqrstu"}},
    {"ANTHROPIC_API_KEY", "sk-ant-abcdefghijklmnopqrs", {}},
    // A combining mark is a word character: no boundary before it.
    {"ANTHROPIC_API_KEY", "sk-ant-abcdefghijklmnopqrstu\xCC\x81", {}},
    {"OPENAI_API_KEY",
     "sk-proj-abcdefghijklmnopqrstuvwx and sk-ABCDEFGHIJ0123456789",
     {"sk-proj-abcdefghijklmnopqrstuvwx", "sk-ABCDEFGHIJ0123456789"}},
    {"OPENAI_API_KEY", "sk-ant-api03-abcdefghijklmnopqrstu", {}},
    {"OPENAI_API_KEY", "xsk-ABCDEFGHIJ0123456789", {}},
    {"GITHUB_TOKEN", "ghp_abcdefghijklmnopqrstuvwxyz0123456789", {"ghp_abcdefghijklmnopqrstuvwxyz0123456789"}},
    {"GITHUB_TOKEN", "ghx_abcdefghijklmnopqrstuvwxyz0123456789 ghp_abcdefghijklmnopqrstuvwxyz012345678", {}},
    {"AWS_ACCESS_KEY_ID",
     "id AKIAIOSFODNN7EXAMPLE, ASIAIOSFODNN7EXAMPLE",
     {"AKIAIOSFODNN7EXAMPLE", "ASIAIOSFODNN7EXAMPLE"}},
    {"AWS_ACCESS_KEY_ID", "AKIAIOSFODNN7EXAMPL AKIAIOSFODNN7EXAMPLEX", {}},
    {"JWT_TOKEN",
     "Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig_nature-1 ok",
     {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig_nature-1"}},
    {"JWT_TOKEN", "eyJ.eyJa.b eyJa.xyJb.c", {}},
    {"URL_WITH_CREDS", "see https://user:pa55@host.example/x now", {"https://user:pa55@host.example/x"}},
    {"URL_WITH_CREDS", "https://host.example/x http://user@host", {}},
    {"GENERIC_API_KEY", "api_key = 'abcdefghijklmnop'", {"abcdefghijklmnop"}},
    {"GENERIC_API_KEY",
     "APIKEY: ABCDEFGHIJKLMNOPQ and Secret-Key=\"0123456789abcdef\"",
     {"ABCDEFGHIJKLMNOPQ", "0123456789abcdef"}},
    {"GENERIC_API_KEY", "api_key = 'abcdefghijklmno'", {}},
    {"AWS_SECRET_ACCESS_KEY",
     "aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
     {"wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"}},
    {"AWS_SECRET_ACCESS_KEY",
     "AWS-SECRET-ACCESS-KEY:'wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY'",
     {"wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"}},
    {"AWS_SECRET_ACCESS_KEY", "aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKE", {}},
    {"AWS_ACCOUNT_ID", "arn:aws:iam::123456789012:root", {"123456789012"}},
    {"AWS_ACCOUNT_ID",
     "Account ID: 123456789012; account 210987654321; account_id=111122223333",
     {"123456789012", "210987654321", "111122223333"}},
    {"AWS_ACCOUNT_ID", "account_-_ 123456789012 and account - : 123456789012", {"123456789012", "123456789012"}},
    {"AWS_ACCOUNT_ID", "account 1234567890123 account_ _123456789012 account123456789012", {}},
    {"ENV_VAR_VALUE", "X=1", {"1"}},
    {"ENV_VAR_VALUE", "intro\nA_B = v#c\nTOKEN=abc def", {"v", "abc"}},
    {"ENV_VAR_VALUE", "  X=1\nlower=1", {}},
    // Only a line feed starts a line.
    {"ENV_VAR_VALUE", "a\rX=1", {}},
    {"IPV4_PRIVATE", "10.0.0.1 172.16.5.4 192.168.1.1", {"10.0.0.1", "172.16.5.4", "192.168.1.1"}},
    {"IPV4_PRIVATE", "172.32.0.1 11.0.0.1", {}},
    {"IPV4_PUBLIC", "8.8.8.8 and 999.999.999.999", {"8.8.8.8", "999.999.999.999"}},
    // Unicode decimal digits (Arabic-Indic) are \d.
    {"IPV4_PUBLIC", "\xD9\xA1\xD9\xA0.\xD9\xA0.\xD9\xA0.\xD9\xA1", {"\xD9\xA1\xD9\xA0.\xD9\xA0.\xD9\xA0.\xD9\xA1"}},
    {"IPV4_PUBLIC", "1.2.3 and 1.2.3.4a", {}},
    {"HOSTNAME_INTERNAL", "db-1.internal, -api.local", {"db-1.internal", "api.local"}},
    {"HOSTNAME_INTERNAL", "db.example.com Foo.internal a-.internal", {}},
    {"REPO_PATH_ABSOLUTE", "open /home/alice/project/x.py now", {"/home/alice/project/x.py"}},
    {"REPO_PATH_ABSOLUTE", "C:\\Users\\bob\\repo", {"C:\\Users\\bob\\repo"}},
    {"REPO_PATH_ABSOLUTE", "/etc/passwd", {}},
    {"MAC_ADDRESS", "00:1A:2b:3C:4d:5E and 00-1A-2B-3C-4D-5E", {"00:1A:2b:3C:4d:5E", "00-1A-2B-3C-4D-5E"}},
    {"MAC_ADDRESS", "00:1A:2b:3C:4d", {}},
    {"IBAN", "GB82WEST12345698765432", {"GB82WEST12345698765432"}},
    {"IBAN", "gb82west12345698765432 GB82WEST1234", {}},
    // The printed form: groups of four, the last one shorter, several countries.
    {"IBAN",
     "konto NO93 8601 1117 947, DE89 3704 0044 0532 0130 00 BIC COBADEFFXXX",
     {"NO93 8601 1117 947", "DE89 3704 0044 0532 0130 00"}},
    {"IBAN",
     "GB82 WEST 1234 5698 7654 32; FR14 2004 1010 0505 0001 3M02 606.",
     {"GB82 WEST 1234 5698 7654 32", "FR14 2004 1010 0505 0001 3M02 606"}},
    // 32 characters without the spaces, in eight full groups.
    {"IBAN", "LC55 HEMM 0001 0001 0012 0012 0002 3015", {"LC55 HEMM 0001 0001 0012 0012 0002 3015"}},
    // Look-alikes: a phone number, a card number, capitals in short words,
    // groups too short or of five, double spaces, lower case.
    {"IBAN",
     "+47 2233 4455 66, 4111 1111 1111 1111, AB12 IS ON THE WAY, OK12 ABCD EFG, "
     "NO93 86011 117947, NO93  8601 1117 947, no93 8601 1117 947",
     {}},
    {"PASSPORT_GENERIC", "passport no. ab1234567", {"ab1234567"}},
    {"PASSPORT_GENERIC", "Passport #: X123456789", {"X123456789"}},
    {"PASSPORT_GENERIC", "Passport: X12345", {}},
    {"SSN_US", "SSN 123-45-6789.", {"123-45-6789"}},
    {"SSN_US", "123-45-67890 1123-45-6789", {}},
    {"AE_EMIRATES_ID", "Emirates ID: 784-1990-1234567-1", {"784-1990-1234567-1"}},
    {"AE_EMIRATES_ID", "رقم الهوية 784199012345671", {"784199012345671"}},
    {"AE_EMIRATES_ID", "Emirates ID\xEF\xBC\x9A 784 2001 1234567 1", {"784 2001 1234567 1"}},
    {"AE_EMIRATES_ID", "784-1990-1234567-1 Emirates ID: 784-1890-1234567-1", {}},
    {"AE_PHONE_LOCAL", "Mobile: 050 123 4567 and WhatsApp is 0551234567", {"050 123 4567", "0551234567"}},
    {"AE_PHONE_LOCAL", "جوال: 058-123-4567", {"058-123-4567"}},
    {"AE_PHONE_LOCAL", "Mobile: 051 123 4567", {}},
    {"AE_PHONE_FIXED_WORKPLACE", "Office phone: 04 123 4567", {"04 123 4567"}},
    {"AE_PHONE_FIXED_WORKPLACE", "Office phone: 05 123 4567", {}},
    {"AE_TRN",
     "TRN: 100-2345-6789-0123 / Tax Registration Number (TRN) 100234567890123",
     {"100-2345-6789-0123", "100234567890123"}},
    {"AE_TRN", "TRN 10023456789012", {}},
    {"AE_TIN", "TIN: 1002345678", {"1002345678"}},
    {"AE_TIN", "TIN: 100234567", {}},
    {"SG_NRIC_FIN", "NRIC: S1234567D; nric s1234567d", {"S1234567D", "s1234567d"}},
    {"SG_NRIC_FIN", "NRIC: A1234567D", {}},
    {"SG_UEN", "UEN: 201912345K, UEN 53123456A, Company UEN T08LL1234A", {"201912345K", "53123456A", "T08LL1234A"}},
    {"SG_UEN", "UEN: 2019123456K", {}},
    {"SG_PHONE_LOCAL", "Phone: 9123 4567", {"9123 4567"}},
    {"SG_PHONE_LOCAL", "Phone: 5123 4567", {}},
    {"SG_HEALTH_HRN", "HRN: A1B2C3D4E5F6G", {"A1B2C3D4E5F6G"}},
    {"SG_HEALTH_HRN", "HRN: A1B2C3D4E5F6", {}},
    {"TH_TAX_ID_WITH_SUFFIX", "Tax ID No. 110170023071600", {"110170023071600"}},
    {"TH_TAX_ID_WITH_SUFFIX", "Tax ID No. 110170023071700", {}},
    {"TH_TAX_ID", "Tax ID: 1-1017-00230-71-6", {"1-1017-00230-71-6"}},
    {"TH_TAX_ID", "Tax ID: 1101700230717", {}},
    {"TH_NATIONAL_ID", "เลขประจำตัวประชาชน 1101700230716", {"1101700230716"}},
    {"TH_NATIONAL_ID", "National ID: 9101700230716", {}},
    {"TH_PHONE_LOCAL", "mobile: 081-234-5678, โทรศัพท์ 02 123 4567", {"081-234-5678", "02 123 4567"}},
    {"TH_PHONE_LOCAL", "mobile: 011-234-5678", {}},
    {"CREDIT_CARD", "card 4111 1111 1111 1111 or 4111-1111-1111-1111", {"4111 1111 1111 1111", "4111-1111-1111-1111"}},
    {"CREDIT_CARD", "4111 1111 1111 1112", {}},
    // A valid Thai identification number that also passes Luhn is not a card.
    {"CREDIT_CARD", "1101700230431 and 110170023000704", {}},
    {"EMAIL", "mail a.b+c@example.com, x@sub.domain.org", {"a.b+c@example.com", "x@sub.domain.org"}},
    {"EMAIL", "a@b x@y.c", {}},
    {"PHONE_E164", "call +1 415 555 0100 now", {"+1 415 555 0100"}},
    {"PHONE_E164", "+12 +1 23", {}},
    {"NO_NATIONAL_IDENTITY_NUMBER",
     "fødselsnummer: 010190 12345, d-nummer 410190 12345",
     {"010190 12345", "410190 12345"}},
    {"NO_NATIONAL_IDENTITY_NUMBER", "fødselsnummer 320190 12345 personnummer 720190 12345", {}},
    {"NO_ORGANIZATION_NUMBER", "org.nr. 923 609 016", {"923 609 016"}},
    {"NO_ORGANIZATION_NUMBER", "org.nr. 923 609 017 organisasjonsnummer 923609130", {}},
    {"NO_PHONE_LOCAL", "telefon: 22 33 44 55", {"22 33 44 55"}},
    {"NO_PHONE_LOCAL", "telefon: 58 33 44 55 mobil 19334455", {}},
    {"NO_BANK_ACCOUNT", "kontonummer 1234.56.78903", {"1234.56.78903"}},
    {"NO_BANK_ACCOUNT", "kontonummer 1234.56.78904 kontonummer 1234.00.78903", {}},
};

TEST(PrivacyPatternTable, EveryCaseFindsExactlyItsValues) {
    for (const Case& c : kCases) {
        EXPECT_EQ(values_of(c.id, c.text), c.values) << c.id << " on: " << c.text;
    }
}

// A printed IBAN ends at its country's length, also where that length fills
// its last group, so the short word after it stays text.
TEST(PrivacyPatternTable, AnIbanEndsAtItsCountrysLength) {
    const std::pair<std::string, std::string> ibans[] = {
        {"BE", "BE68539007547034"},
        {"AT", "AT611904300234573201"},
        {"ES", "ES9121000418450200051332"},
        {"SE", "SE4550000000058398257466"},
        {"PL", "PL61109010140000071219812874"},
        {"NO", "NO9386011117947"},
        {"DE", "DE89370400440532013000"},
        {"LC", "LC55HEMM000100010012001200023015"},
    };
    const std::string following[] = {"BIC GKCCBEBB", "EUR", "1234", "ABCD", "for rent", "OK"};
    for (const auto& [country, compact] : ibans) {
        std::string grouped = compact.substr(0, 4);
        for (size_t i = 4; i < compact.size(); i += 4) grouped += " " + compact.substr(i, 4);
        for (const std::string& next : following) {
            for (const std::string& iban : {compact, grouped}) {
                const std::string text = "IBAN " + iban + " " + next;
                EXPECT_EQ(values_of("IBAN", text), V{iban}) << text;
            }
        }
    }
}

TEST(PrivacyPatternTable, EveryPatternHasCases) {
    std::set<std::string> covered;
    for (const Case& c : kCases) covered.insert(c.id);
    for (const auto& p : builtin_pattern_table()) EXPECT_TRUE(covered.count(std::string(p.id))) << p.id;
    EXPECT_EQ(builtin_pattern_table().size(), 39u);
}

TEST(PrivacyPatternTable, UnicodeBlanksDigitsAndCaseFolding) {
    // No-break space and line separator are \s; the Kelvin sign folds to k.
    EXPECT_EQ(values_of("GENERIC_API_KEY",
                        "api_key\xC2\xA0=\xE2\x80\xA8"
                        "abcdefghijklmnop"),
              V{"abcdefghijklmnop"});
    EXPECT_EQ(values_of("GENERIC_API_KEY",
                        "api_\xE2\x84\xAA"
                        "ey: abcdefghijklmnop"),
              V{"abcdefghijklmnop"});
    // Arabic-Indic digits match \d, but the validator's digit form drops them.
    EXPECT_EQ(
        values_of("AE_TIN", "TIN: \xD9\xA1\xD9\xA0\xD9\xA0\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA7\xD9\xA8"),
        V{});
}

TEST(PrivacyPatternTable, WordBoundaryUsesLettersMarksDigitsAndConnectors) {
    // U+00B2 (superscript two, a "No" number) is not a word character, so a
    // boundary stands between it and a digit; U+203F (a connector) is one.
    EXPECT_EQ(values_of("SSN_US",
                        "\xC2\xB2"
                        "123-45-6789"),
              V{"123-45-6789"});
    EXPECT_EQ(values_of("SSN_US",
                        "\xE2\x80\xBF"
                        "123-45-6789"),
              V{});
    EXPECT_EQ(values_of("SSN_US",
                        "\xC3\xA9"
                        "123-45-6789"),
              V{});
    EXPECT_EQ(values_of("SSN_US", "123-45-6789\xCC\x81"), V{});
}

TEST(PrivacyWordBoundaryRewrite, OneSidedWhereTheNeighbourIsAlwaysAWordCharacter) {
    const std::string w = "[\\p{L}\\p{M}\\p{Nd}\\p{Pc}]";
    EXPECT_EQ(rewrite_word_boundaries("\\bab"), "(?<!" + w + ")ab");
    EXPECT_EQ(rewrite_word_boundaries("x\\d{12}\\b"), "x\\d{12}(?!" + w + ")");
    EXPECT_EQ(rewrite_word_boundaries("a?\\b"), "a?(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))");
    EXPECT_EQ(rewrite_word_boundaries("\\b[A-Z0-9]{2}"), "(?<!" + w + ")[A-Z0-9]{2}");
    EXPECT_EQ(rewrite_word_boundaries("\\b[A-Z.]"),
              "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))[A-Z.]");
    EXPECT_EQ(rewrite_word_boundaries("\\b(?:ab|cd)"), "(?<!" + w + ")(?:ab|cd)");
    EXPECT_EQ(rewrite_word_boundaries("\\b(?:ab|-d)"),
              "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))(?:ab|-d)");
    EXPECT_EQ(rewrite_word_boundaries("[\\b]"), "[\\b]");
}

// Random texts built from the expression's own words and the characters
// around its values.
std::string random_text(std::mt19937& rng, const std::vector<std::string>& tokens) {
    std::string out;
    int n = 1 + static_cast<int>(rng() % 14);
    for (int i = 0; i < n; ++i) out += tokens[rng() % tokens.size()];
    return out;
}

std::vector<std::string> tokens_for(std::string_view source) {
    std::vector<std::string> tokens = {" ",
                                       "   ",
                                       "\t",
                                       "\n",
                                       ":",
                                       "\xEF\xBC\x9A",
                                       "=",
                                       "|",
                                       "\"",
                                       "'",
                                       ",",
                                       "-",
                                       "_",
                                       ".",
                                       "/",
                                       "@",
                                       "#",
                                       "(",
                                       ")",
                                       "is ",
                                       "\xD9\x87\xD9\x88 ",
                                       "0",
                                       "1",
                                       "5",
                                       "7",
                                       "8",
                                       "4",
                                       "9",
                                       "2",
                                       "05",
                                       "784",
                                       "19",
                                       "20",
                                       "a",
                                       "A",
                                       "S",
                                       "T",
                                       "x",
                                       "Z",
                                       "http://",
                                       "https://",
                                       "eyJ",
                                       "-----BEGIN ",
                                       "-----END ",
                                       "RSA ",
                                       "PRIVATE KEY-----",
                                       "arn:aws:",
                                       "\xC3\xA9",
                                       "\xCC\x81"};
    std::string word;
    for (char c : source) {
        bool letter = std::isalpha(static_cast<unsigned char>(c)) || (static_cast<unsigned char>(c) >= 0x80);
        if (letter) {
            word += c;
        } else {
            if (word.size() >= 2) tokens.push_back(word);
            word.clear();
        }
    }
    return tokens;
}

TEST(PrivacyLinearRewrite, RewrittenExpressionsFindTheSameMatchesAsTheTable) {
    std::mt19937 rng(7);
    int rewritten = 0;
    for (const auto& p : builtin_pattern_table()) {
        if (p.searched_source == p.source) continue;
        ++rewritten;
        auto original = Regex::compile(p.source);
        ASSERT_TRUE(original.ok()) << p.id;
        std::vector<std::string> tokens = tokens_for(p.source);
        for (int i = 0; i < 20000; ++i) {
            std::string text = random_text(rng, tokens);
            ASSERT_EQ(whole_search(*original, text), whole_search(p.regex, text)) << p.id << " on: " << text;
        }
    }
    EXPECT_EQ(rewritten, 24);
}

// An expression with a byte every match holds stops searching where that
// byte no longer occurs; the same expression next to an alternative that
// never matches has no such byte, and must find the same matches.
TEST(PrivacyLinearRewrite, RequiredByteCheckKeepsEveryMatch) {
    std::mt19937 rng(13);
    int checked = 0;
    int with_matches = 0;
    for (const auto& p : builtin_pattern_table()) {
        if (!p.regex.required_byte()) continue;
        ++checked;
        auto reference = Regex::compile("(?:" + std::string(p.source) + ")|(*FAIL)");
        ASSERT_TRUE(reference.ok()) << p.id;
        ASSERT_FALSE(reference->required_byte()) << p.id;
        // The pattern's own cases, whole and without the byte, between
        // words of the expression, so that matches are frequent and the byte
        // is often missing after one.
        std::vector<std::string> cases;
        for (const Case& c : kCases) {
            if (c.id != p.id) continue;
            cases.push_back(c.text);
            std::string without = c.text;
            std::erase(without, *p.regex.required_byte());
            cases.push_back(without);
        }
        ASSERT_FALSE(cases.empty()) << p.id;
        std::vector<std::string> tokens = tokens_for(p.source);
        for (int i = 0; i < 20000; ++i) {
            std::string text;
            for (int k = 1 + static_cast<int>(rng() % 6); k > 0; --k) {
                text += rng() % 2 ? cases[rng() % cases.size()] : tokens[rng() % tokens.size()];
            }
            std::vector<Found> expected = whole_search(*reference, text);
            with_matches += !expected.empty();
            ASSERT_EQ(whole_search(p.regex, text), expected) << p.id << " on: " << text;
        }
    }
    EXPECT_GE(checked, 10);
    EXPECT_GT(with_matches, 10000);
}

TEST(PrivacyLinearRewrite, ValueProbeNeverMissesAMatch) {
    std::mt19937 rng(11);
    std::vector<GroupSpan> g;
    for (const auto& p : builtin_pattern_table()) {
        if (!p.value_probe) continue;
        std::vector<std::string> tokens = tokens_for(p.source);
        for (int i = 0; i < 2000; ++i) {
            std::string text = random_text(rng, tokens);
            auto full = p.regex.find(text, 0, g);
            auto probe = p.value_probe->find(text, 0, g);
            ASSERT_TRUE(full.ok() && probe.ok());
            if (*full) {
                ASSERT_TRUE(*probe) << p.id << " on: " << text;
            }
        }
    }
}

TEST(PrivacyLayerHash, CheckValueForGlobal) {
    EXPECT_EQ(compute_layer_hash({"global"}), "703b7cf1383b8129bfd3dd64329d05709ef945e3375afcc92f5faf3975820cee");
    EXPECT_EQ(compute_layer_hash({}), compute_layer_hash({"global"}));
    EXPECT_EQ(compute_layer_hash({"country:NO", "global"}), compute_layer_hash({"global", "country:NO"}));
    EXPECT_NE(compute_layer_hash({"Global"}), compute_layer_hash({"global"}));
    EXPECT_NE(compute_layer_hash({"country:FR"}), compute_layer_hash({"global"}));
    std::vector<std::string> g = {"global"};
    EXPECT_EQ(format_active_layer_lines(g).size() + format_pattern_layer_lines(g).size(), 23u);
    std::vector<std::string> sg = {"global", "country:SG"};
    EXPECT_EQ(format_active_layer_lines(sg).size() + format_pattern_layer_lines(sg).size(), 28u);
    EXPECT_EQ(format_pattern_layer_lines(g).back(),
              "global|PHONE_E164|phone|contact|global-builtin|production-existing");
}

TEST(PrivacyLayerHash, Normalisation) {
    using L = std::vector<std::string>;
    EXPECT_EQ(normalize_active_layers({"country:NO", "global"}), (L{"country:NO", "global"}));
    EXPECT_EQ(normalize_active_layers({"country:NO"}), (L{"global", "country:NO"}));
    EXPECT_EQ(normalize_active_layers({}), (L{"global"}));
    EXPECT_EQ(normalize_active_layers({"global", "global", "country:TH", "global"}), (L{"global", "country:TH"}));
    EXPECT_EQ(normalize_active_layers({"Global"}), (L{"global", "Global"}));
}

}  // namespace
}  // namespace ormalux::services::privacy_filter
