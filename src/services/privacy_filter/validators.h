#pragma once
// Checksum and shape validators: a matched value is stripped to its
// significant characters and checked for length, fixed leading digits and,
// where the identifier has one, its check digit.
#include <string>
#include <string_view>
#include <vector>

namespace ormalux::services::privacy_filter {

// The ASCII digits 0-9 of the value, in order.
std::string keep_ascii_digits(std::string_view value);
// The ASCII letters (upper-cased) and digits of the value, in order.
std::string keep_alnum_uppercase(std::string_view value);
// One ASCII digit per value; a value above 9 gives "0".
std::string digits_to_text(const std::vector<int>& digits);

using Validator = bool (*)(std::string_view value);

bool validate_ae_emirates_id(std::string_view value);
bool validate_ae_mobile(std::string_view value);
bool validate_ae_fixed_phone(std::string_view value);
bool validate_ae_trn(std::string_view value);
bool validate_ae_tin(std::string_view value);
bool validate_sg_nric_fin(std::string_view value);
bool validate_sg_uen(std::string_view value);
bool validate_sg_phone(std::string_view value);
bool validate_sg_hrn(std::string_view value);
bool validate_th_tax_id_with_suffix(std::string_view value);
bool validate_th_national_id(std::string_view value);
bool validate_th_phone(std::string_view value);
bool validate_payment_card(std::string_view value);
bool validate_no_national_id(std::string_view value);
bool validate_no_org_number(std::string_view value);
bool validate_no_phone(std::string_view value);
bool validate_no_bank_account(std::string_view value);

}  // namespace ormalux::services::privacy_filter
