// Checksum and shape validators, on numbers built with the stated algorithms.
#include <gtest/gtest.h>

#include "services/privacy_filter/validators.h"

namespace ormalux::services::privacy_filter {
namespace {

// Feeds one table of accepted and rejected values to the validators through a single loop, then
// checks the helpers that reduce text to digits or capitals. Each row carries the function to
// call, so a new case is one more row and needs no new test. Values are given as a user might type
// them, with spaces, dots, hyphens or small letters, so a row tests the clean-up as well as the
// rule.
struct Check {
    Validator validator;
    // Used in the failure message alone; rows for the same validator share it.
    const char* name;
    const char* value;
    bool accepted;
};

// Many rejected rows are an accepted one with a single digit changed, so that one rule decides.
// Thai id 1101700230716: the first 12 digits times the weights 13 down to 2 add up to 148, 148 mod
// 11 is 5, and 11 - 5 gives the check digit 6; ending in 7 it fails. Norwegian 923609016: the
// weights 3 2 7 6 5 4 3 2 give 126, the remainder is 5 and the check digit 6. A D-number has 40
// added to the day, so 41 is day 1 and 72 is day 32.
const Check kChecks[] = {
    {validate_payment_card, "card", "4111 1111 1111 1111", true},
    {validate_payment_card, "card", "4111-1111-1111-1112", false},
    {validate_payment_card, "card", "411111111111", false},          // 12 digits
    {validate_payment_card, "card", "41111111111111111111", false},  // 20 digits
    {validate_payment_card, "card", "1101700230431", false},         // Thai id that passes Luhn
    {validate_payment_card, "card", "110170023000704", false},       // Thai id + suffix that passes Luhn
    {validate_payment_card, "card", "378282246310005", true},
    {validate_th_national_id, "thai", "1101700230716", true},
    {validate_th_national_id, "thai", "1000000000131", true},  // r = 0 gives check digit 1
    {validate_th_national_id, "thai", "1000000000050", true},  // r = 1 gives check digit 0
    {validate_th_national_id, "thai", "1101700230717", false},
    {validate_th_national_id, "thai", "0101700230716", false},  // first digit 0
    {validate_th_national_id, "thai", "9101700230711", false},  // first digit 9
    {validate_th_tax_id_with_suffix, "thai suffix", "110170023071600", true},
    {validate_th_tax_id_with_suffix, "thai suffix", "110170023071700", false},
    {validate_ae_emirates_id, "emirates", "784-1990-1234567-1", true},
    {validate_ae_emirates_id, "emirates", "784200112345671", true},
    {validate_ae_emirates_id, "emirates", "784180012345671", false},
    {validate_ae_emirates_id, "emirates", "78419901234567", false},
    {validate_ae_mobile, "ae mobile", "050 123 4567", true},
    {validate_ae_mobile, "ae mobile", "0511234567", false},
    {validate_ae_fixed_phone, "ae fixed", "04 123 4567", true},
    {validate_ae_fixed_phone, "ae fixed", "051234567", false},
    {validate_ae_trn, "ae trn", "100-2345-6789-0123", true},
    {validate_ae_trn, "ae trn", "10023456789012", false},
    {validate_ae_tin, "ae tin", "1002345678", true},
    // Arabic-Indic digits are dropped by the digit form.
    {validate_ae_tin, "ae tin", "\xD9\xA1\xD9\xA0\xD9\xA0\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA7\xD9\xA8",
     false},
    {validate_sg_nric_fin, "nric", "s1234567d", true},
    {validate_sg_nric_fin, "nric", "A1234567D", false},
    {validate_sg_nric_fin, "nric", "B1234567D", false},
    {validate_sg_uen, "uen", "53123456A", true},
    {validate_sg_uen, "uen", "201912345K", true},
    {validate_sg_uen, "uen", "T08LL1234A", true},
    {validate_sg_uen, "uen", "T08L11234A", false},
    {validate_sg_uen, "uen", "2019123456K", false},
    {validate_sg_phone, "sg phone", "9123 4567", true},
    {validate_sg_phone, "sg phone", "5123 4567", false},
    {validate_sg_hrn, "hrn", "a1b2c3d4e5f6g", true},
    {validate_sg_hrn, "hrn", "A1B2C3D4E5F6", false},
    {validate_th_phone, "th phone", "081-234-5678", true},
    {validate_th_phone, "th phone", "02 123 4567", true},
    {validate_th_phone, "th phone", "011-234-5678", false},
    {validate_th_phone, "th phone", "061234567", false},
    {validate_no_national_id, "no id", "41019012345", true},   // D-number, day 1
    {validate_no_national_id, "no id", "72019012345", false},  // D-number, day 32
    {validate_no_national_id, "no id", "32019012345", false},
    {validate_no_national_id, "no id", "01139012345", false},  // month 13
    {validate_no_national_id, "no id", "31029012345", true},   // no calendar test
    {validate_no_org_number, "no org", "923 609 016", true},
    {validate_no_org_number, "no org", "923609017", false},
    {validate_no_org_number, "no org", "923609130", false},  // remainder 1: rejected whatever the last digit
    {validate_no_org_number, "no org", "923609131", false},
    {validate_no_bank_account, "no bank", "1234.56.78903", true},
    {validate_no_bank_account, "no bank", "1234.56.78904", false},
    {validate_no_bank_account, "no bank", "1234.00.78903", false},
    {validate_no_bank_account, "no bank", "1234.90.78903", false},
    {validate_no_phone, "no phone", "22 33 44 55", true},
    {validate_no_phone, "no phone", "90334455", true},
    {validate_no_phone, "no phone", "58334455", false},
    {validate_no_phone, "no phone", "85334455", false},
    {validate_no_phone, "no phone", "19334455", false},
};

TEST(PrivacyValidators, AcceptAndReject) {
    // EXPECT lets the loop go on after a failure, so one run reports all the wrong rows, each with
    // its name and value.
    for (const Check& c : kChecks) EXPECT_EQ(c.validator(c.value), c.accepted) << c.name << " " << c.value;
}

TEST(PrivacyValidators, NormalForms) {
    // The bytes D9 A4 are an Arabic-Indic digit. It is dropped like the punctuation, not turned
    // into a 4.
    EXPECT_EQ(keep_ascii_digits("12 a-3\xD9\xA4."), "123");
    // A letter outside ASCII is dropped with both its bytes; it is not changed to a capital.
    EXPECT_EQ(keep_alnum_uppercase("s12-3d\xC3\xA9"), "S123D");
    // Each entry gives one character, and 10 becomes "0". That is what a check digit computed as
    // 11 - 1 needs.
    EXPECT_EQ(digits_to_text({1, 2, 10}), "120");
}

}  // namespace
}  // namespace ormalux::services::privacy_filter
