/*
 * Decides whether a candidate string has the form of a given national identifier, tax or company
 * number, phone number, bank account or payment card. Every validator first strips separators,
 * keeping ASCII digits or also letters, and tests the length before it reads single positions,
 * since the helpers index without bounds checks. Some kinds then verify a check digit, while
 * others rest on length, prefix or ranges alone. Nothing is shared between calls, so the
 * validators can run in any order; the card validator also consults the Thai one to settle
 * overlaps.
 */
#include "services/privacy_filter/validators.h"

namespace ormalux::services::privacy_filter {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
int d(const std::string& s, size_t i) { return s[i] - '0'; }  // i is 0-based
int two(const std::string& s, size_t i) { return d(s, i) * 10 + d(s, i + 1); }

// Covers the half-open range [from, to); the caller must have checked that the string reaches
// `to`.
bool all_digits(const std::string& s, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (!is_digit(s[i])) return false;
    return true;
}
bool all_upper(const std::string& s, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (!is_upper(s[i])) return false;
    return true;
}

// Modulus-11 check digit with the given weights over the leading digits; -1
// when the remainder is 1 (no valid check digit exists).
int mod11_check(const std::string& s, const std::vector<int>& weights) {
    // With weights 3,2,7,6,5,4,3,2 the digits 12345678 sum to 138, remainder 6, so the check digit
    // is 5 and 123456785 passes.
    int sum = 0;
    for (size_t i = 0; i < weights.size(); ++i) sum += weights[i] * d(s, i);
    int r = sum % 11;
    // Here 11 - r would be 10, which no single digit can hold; callers must test for -1 before
    // they compare.
    if (r == 1) return -1;
    return r == 0 ? 0 : 11 - r;
}

bool luhn(const std::string& digits) {
    int sum = 0;
    bool doubled = false;
    // Runs from the right because doubling is counted from the last digit, which stays undoubled
    // whatever the length.
    for (size_t i = digits.size(); i-- > 0;) {
        int v = d(digits, i);
        if (doubled) {
            v *= 2;
            // Same as adding the two digits of the product: 8 doubles to 16, which counts as 7.
            if (v > 9) v -= 9;
        }
        sum += v;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

}  // namespace

// Letters vanish as well as separators, and the digits of a country code stay and count towards
// the length.
std::string keep_ascii_digits(std::string_view value) {
    std::string out;
    for (char c : value)
        if (is_digit(c)) out += c;
    return out;
}

std::string keep_alnum_uppercase(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (is_digit(c) || is_upper(c))
            out += c;
        else if (c >= 'a' && c <= 'z')
            out += static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string digits_to_text(const std::vector<int>& digits) {
    std::string out;
    // A number outside 0 to 9 becomes '0', so the text keeps one character per entry.
    for (int v : digits) out += (v >= 0 && v <= 9) ? static_cast<char>('0' + v) : '0';
    return out;
}

bool validate_ae_emirates_id(std::string_view value) {
    std::string s = keep_ascii_digits(value);
    return s.size() == 15 && s.compare(0, 3, "784") == 0 && (s.compare(3, 2, "19") == 0 || s.compare(3, 2, "20") == 0);
}

bool validate_ae_mobile(std::string_view value) {
    std::string s = keep_ascii_digits(value);
    if (s.size() != 10 || s[0] != '0' || s[1] != '5') return false;
    return std::string_view("024568").find(s[2]) != std::string_view::npos;
}

bool validate_ae_fixed_phone(std::string_view value) {
    std::string s = keep_ascii_digits(value);
    return s.size() == 9 && s[0] == '0' && std::string_view("234679").find(s[1]) != std::string_view::npos;
}

bool validate_ae_trn(std::string_view value) { return keep_ascii_digits(value).size() == 15; }

bool validate_ae_tin(std::string_view value) { return keep_ascii_digits(value).size() == 10; }

bool validate_sg_nric_fin(std::string_view value) {
    std::string s = keep_alnum_uppercase(value);
    return s.size() == 9 && std::string_view("FGMST").find(s[0]) != std::string_view::npos && all_digits(s, 1, 8) &&
           is_upper(s[8]);
}

bool validate_sg_uen(std::string_view value) {
    std::string s = keep_alnum_uppercase(value);
    if (s.size() == 9) return all_digits(s, 0, 8) && is_upper(s[8]);
    if (s.size() != 10) return false;
    if (all_digits(s, 0, 9) && is_upper(s[9])) return true;
    // The third form is T, two digits, two letters, four digits and a letter, as in T08LL1234A.
    return s[0] == 'T' && all_digits(s, 1, 3) && all_upper(s, 3, 5) && all_digits(s, 5, 9) && is_upper(s[9]);
}

bool validate_sg_phone(std::string_view value) {
    std::string s = keep_ascii_digits(value);
    return s.size() == 8 && std::string_view("3689").find(s[0]) != std::string_view::npos;
}

bool validate_sg_hrn(std::string_view value) { return keep_alnum_uppercase(value).size() == 13; }

bool validate_th_national_id(std::string_view value) {
    std::string s = keep_ascii_digits(value);
    if (s.size() != 13 || s[0] < '1' || s[0] > '8') return false;
    int sum = 0;
    for (size_t i = 0; i < 12; ++i) sum += static_cast<int>(13 - i) * d(s, i);
    // The outer % 10 folds the two-digit results: remainder 0 gives 11 and so 1, remainder 1 gives
    // 10 and so 0. For 123456789012 the sum is 352, remainder 0, so the thirteenth digit must be
    // 1.
    int check = (11 - sum % 11) % 10;
    return d(s, 12) == check;
}

bool validate_th_tax_id_with_suffix(std::string_view value) {
    std::string s = keep_ascii_digits(value);
    return s.size() == 15 && validate_th_national_id(std::string_view(s).substr(0, 13));
}

bool validate_th_phone(std::string_view value) {
    std::string s = keep_ascii_digits(value);
    // The length picks the prefix set: ten digits need 06, 08 or 09, nine digits need 02 to 05 or
    // 07.
    if (s.size() == 10) return s[0] == '0' && (s[1] == '6' || s[1] == '8' || s[1] == '9');
    if (s.size() == 9) return s[0] == '0' && std::string_view("23457").find(s[1]) != std::string_view::npos;
    return false;
}

bool validate_payment_card(std::string_view value) {
    std::vector<int> digits;
    for (char c : value)
        if (is_digit(c)) digits.push_back(c - '0');
    if (digits.size() < 13 || digits.size() > 19) return false;
    std::string text = digits_to_text(digits);
    // A 13-digit number can satisfy both this check and Luhn; the Thai reading wins, also when two
    // suffix digits follow it.
    if (validate_th_national_id(text)) return false;
    if (text.size() == 15 && validate_th_national_id(std::string_view(text).substr(0, 13))) return false;
    return luhn(text);
}

bool validate_no_national_id(std::string_view value) {
    std::string s = keep_ascii_digits(value);
    if (s.size() != 11) return false;
    // A first digit of 4 to 7 is a day raised by 40, so 41 reads as day 1 and 71 as day 31.
    int day = (s[0] >= '4' && s[0] <= '7') ? (d(s, 0) - 4) * 10 + d(s, 1) : two(s, 0);
    int month = two(s, 2);
    return day >= 1 && day <= 31 && month >= 1 && month <= 12;
}

bool validate_no_org_number(std::string_view value) {
    std::string s = keep_ascii_digits(value);
    if (s.size() != 9) return false;
    int check = mod11_check(s, {3, 2, 7, 6, 5, 4, 3, 2});
    return check >= 0 && d(s, 8) == check;
}

bool validate_no_phone(std::string_view value) {
    std::string s = keep_ascii_digits(value);
    if (s.size() != 8) return false;
    int p = two(s, 0);
    // Prefixes 58, 59 and 80 to 89 fall between the accepted ranges and are refused.
    return (p >= 20 && p <= 57) || (p >= 60 && p <= 79) || (p >= 90 && p <= 99);
}

bool validate_no_bank_account(std::string_view value) {
    std::string s = keep_ascii_digits(value);
    if (s.size() != 11) return false;
    // The fifth and sixth digits must lie in 01 to 89 before the check digit over the first ten is
    // tried.
    int branch = two(s, 4);
    if (branch < 1 || branch > 89) return false;
    int check = mod11_check(s, {5, 4, 3, 2, 7, 6, 5, 4, 3, 2});
    return check >= 0 && d(s, 10) == check;
}

}  // namespace ormalux::services::privacy_filter
