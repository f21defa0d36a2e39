#include "services/privacy_filter/patterns.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "services/privacy_filter/label_starts.h"

namespace ormalux::services::privacy_filter {
namespace {

struct Row {
    std::string_view id, category, super_category, layer, provenance, status;
    std::string_view source;
    std::string_view linear_source;
    Validator validator;
    std::string_view compile_failure;
    // Every \s* of the expression is searched as the possessive \s*+: in
    // these expressions a blank run is always followed by something that
    // cannot begin with a blank, so giving blanks back never leads to a
    // match, and without it one label before a long blank run costs
    // quadratic time.
    bool possessive_blanks = false;
    // Searched from a literal every match holds (see pivot_search.h); the
    // comment at the row says why the expression obeys the rule.
    struct {
        std::string_view literals, run_class, start;
    } pivot = {};
};

constexpr std::string_view G = "global", AE = "country:AE", SG = "country:SG", TH = "country:TH", NO = "country:NO";
constexpr std::string_view GB = "global-builtin", CRX = "country-regex-candidate", CREF = "country-reference-candidate";
constexpr std::string_view PE = "production-existing", CPC = "conservative-port-candidate";

constexpr std::string_view kGlobalFail = "global regex compile";

// The length of each country's IBAN, in all, as the IBAN registry lists it.
constexpr std::pair<std::string_view, int> kIbanLengths[] = {
    {"AD", 24}, {"AE", 23}, {"AL", 28}, {"AT", 20}, {"AZ", 28}, {"BA", 20}, {"BE", 16}, {"BG", 22}, {"BH", 22},
    {"BI", 27}, {"BR", 29}, {"BY", 28}, {"CH", 21}, {"CR", 22}, {"CY", 28}, {"CZ", 24}, {"DE", 22}, {"DJ", 27},
    {"DK", 18}, {"DO", 28}, {"EE", 20}, {"EG", 29}, {"ES", 24}, {"FI", 18}, {"FK", 18}, {"FO", 18}, {"FR", 27},
    {"GB", 22}, {"GE", 22}, {"GI", 23}, {"GL", 18}, {"GR", 27}, {"GT", 28}, {"HR", 21}, {"HU", 28}, {"IE", 22},
    {"IL", 23}, {"IQ", 23}, {"IS", 26}, {"IT", 27}, {"JO", 30}, {"KW", 30}, {"KZ", 20}, {"LB", 28}, {"LC", 32},
    {"LI", 21}, {"LT", 20}, {"LU", 20}, {"LV", 21}, {"LY", 25}, {"MC", 27}, {"MD", 24}, {"ME", 22}, {"MK", 19},
    {"MN", 20}, {"MR", 27}, {"MT", 31}, {"MU", 30}, {"NI", 28}, {"NL", 18}, {"NO", 15}, {"OM", 23}, {"PK", 24},
    {"PL", 28}, {"PS", 29}, {"PT", 25}, {"QA", 29}, {"RO", 24}, {"RS", 22}, {"RU", 33}, {"SA", 24}, {"SC", 31},
    {"SD", 18}, {"SE", 24}, {"SI", 19}, {"SK", 24}, {"SM", 27}, {"SO", 23}, {"ST", 25}, {"SV", 28}, {"TL", 23},
    {"TN", 24}, {"TR", 26}, {"UA", 29}, {"VA", 22}, {"VG", 24}, {"XK", 20}, {"YE", 30},
};

// The compact form, then the printed one: after the country and the check
// digits, groups of four and a shorter last group, exactly as many characters
// as the country's IBAN has, so that a short word after the number (a BIC, a
// currency) is never taken for its last group.
std::string iban_source() {
    std::string printed;
    for (const auto& [country, length] : kIbanLengths) {
        const int rest = length - 4;
        if (!printed.empty()) printed += '|';
        printed += std::string(country) + "\\d{2}(?: [A-Z0-9]{4}){" + std::to_string(rest / 4) + "}";
        if (rest % 4 != 0) printed += " [A-Z0-9]{" + std::to_string(rest % 4) + "}";
    }
    return "\\b(?:[A-Z]{2}\\d{2}[A-Z0-9]{11,30}|(?:" + printed + "))\\b";
}

const std::string kIbanSource = iban_source();

// The patterns whose values are found by more than their expression.
constexpr std::pair<std::string_view, Finder> kFinders[] = {
    {"PRIVATE_KEY_BLOCK", Finder::KeyBlocks}, {"CREDIT_CARD", Finder::Cards}, {"IBAN", Finder::BankAccounts}};

Finder finder_of(std::string_view id) {
    for (const auto& [name, finder] : kFinders)
        if (name == id) return finder;
    return Finder::Expression;
}

const Row
    kRows[] =
        {
            {"PRIVATE_KEY_BLOCK", "private_key", "credential", G, GB, PE,
             R"re((?s)-----BEGIN [A-Z ]+PRIVATE KEY-----.*?-----END [A-Z ]+PRIVATE KEY-----)re",
             R"re((?s)-----BEGIN [A-Z ]+PRIVATE KEY-----(*COMMIT).*?-----END [A-Z ]+PRIVATE KEY-----)re", nullptr,
             kGlobalFail},
            {"ANTHROPIC_API_KEY", "api_key", "credential", G, GB, PE, R"re(\bsk-ant-[A-Za-z0-9_\-]{20,}\b)re", "",
             nullptr, kGlobalFail},
            {"OPENAI_API_KEY", "api_key", "credential", G, GB, PE, R"re(\bsk-(?:proj-)?[A-Za-z0-9]{20,}\b)re", "",
             nullptr, kGlobalFail},
            {"GITHUB_TOKEN", "api_key", "credential", G, GB, PE, R"re(\bgh[pousr]_[A-Za-z0-9]{36,}\b)re", "", nullptr,
             kGlobalFail},
            {"AWS_ACCESS_KEY_ID", "cloud_account", "credential", G, GB, PE, R"re(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)re", "",
             nullptr, kGlobalFail},
            {"JWT_TOKEN", "api_key", "credential", G, GB, PE,
             R"re(\beyJ[A-Za-z0-9_\-]+\.eyJ[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+\b)re",
             R"re(\beyJ[A-Za-z0-9_\-]++(*SKIP)\.eyJ[A-Za-z0-9_\-]++\.[A-Za-z0-9_\-]+\b)re", nullptr, kGlobalFail},
            {"URL_WITH_CREDS", "private_url", "credential", G, GB, PE, R"re(\bhttps?://[^:/\s@]+:[^@\s]+@[^\s]+)re",
             R"re(\bhttps?://[^:/\s@]+:[^@\s]++(*SKIP)@[^\s]+)re", nullptr, kGlobalFail},
            {"GENERIC_API_KEY", "api_key", "credential", G, GB, PE,
             R"re((?i)(?:api[_-]?key|apikey|secret[_-]?key)\s*[:=]\s*["']?(?P<value>[A-Za-z0-9_\-]{16,})["']?)re", "",
             nullptr, "GENERIC_API_KEY regex compile"},
            {"AWS_SECRET_ACCESS_KEY", "api_key", "credential", G, GB, PE,
             R"re((?i)aws[_\-]?secret[_\-]?access[_\-]?key\s*[:=]\s*["']?(?P<value>[A-Za-z0-9/+=]{40})["']?)re", "",
             nullptr, "AWS_SECRET_ACCESS_KEY regex compile"},
            {"AWS_ACCOUNT_ID", "cloud_account", "credential", G, GB, PE,
             R"re((?i)(?:arn:aws:[a-z0-9\-]+:[a-z0-9\-]*:|account[\s_\-]*(?:id|number)?[:=\s]+)(?P<value>\d{12})\b)re",
             R"re((?i)(?:arn:aws:[a-z0-9\-]+:[a-z0-9\-]*:|account(?:\s*+[_\-])*+(?:\s*+(?:id|number))?[:=\s]++)(?P<value>\d{12})\b)re",
             nullptr, "AWS_ACCOUNT_ID regex compile"},
            {"ENV_VAR_VALUE", "env_value", "credential", G, GB, PE,
             R"re((?m)^(?P<name>[A-Z_][A-Z0-9_]*)\s*=\s*(?P<value>[^\s#]+))re", "", nullptr,
             "ENV_VAR_VALUE regex compile"},
            {"IPV4_PRIVATE", "ip_address", "network_identifier", G, GB, PE,
             R"re(\b(?:10\.\d{1,3}\.|172\.(?:1[6-9]|2\d|3[01])\.|192\.168\.)\d{1,3}\.\d{1,3}\b)re", "", nullptr,
             kGlobalFail},
            {"IPV4_PUBLIC", "ip_address", "network_identifier", G, GB, PE, R"re(\b(?:\d{1,3}\.){3}\d{1,3}\b)re", "",
             nullptr, kGlobalFail},
            {"HOSTNAME_INTERNAL",
             "hostname",
             "network_identifier",
             G,
             GB,
             PE,
             R"re(\b[a-z0-9](?:[a-z0-9\-]*[a-z0-9])?\.(?:internal|local|corp|lan|home|prod|staging|dev)\b)re",
             R"re(\b[a-z0-9][a-z0-9\-]*+(*SKIP)(?<=[a-z0-9])\.(?:internal|local|corp|lan|home|prod|staging|dev)\b)re",
             nullptr,
             kGlobalFail,
             false,
             // Case-sensitive: a match is a label of [a-z0-9-] from its start up to
             // the first ".", which is followed by one of the endings. From any start
             // in that label that has the boundary and a letter or digit, the label
             // reaches the same ".", so what follows it decides alone.
             {".internal|.local|.corp|.lan|.home|.prod|.staging|.dev", R"re([a-z0-9\-])re", R"re(\b[a-z0-9])re"}},
            {"REPO_PATH_ABSOLUTE", "repo_path", "local_path", G, GB, PE,
             R"re((?:[A-Z]:[\\/](?:Users|home|repos|projects|workspace|src|dev|orma[_-]?lux|tellwright[_-]?stack)[\\/][A-Za-z0-9_.\\/\-]+|/(?:home|Users|opt|var|root|mnt)/[A-Za-z0-9_./\-]+))re",
             "", nullptr, "REPO_PATH_ABSOLUTE regex compile"},
            {"MAC_ADDRESS", "mac_address", "network_identifier", G, GB, PE,
             R"re(\b(?:[0-9A-Fa-f]{2}[:\-]){5}[0-9A-Fa-f]{2}\b)re", "", nullptr, kGlobalFail},
            {"IBAN", "bank_account", "payment_account", G, GB, PE, kIbanSource, "", nullptr, kGlobalFail},
            {"PASSPORT_GENERIC", "passport", "government_id", G, GB, PE,
             R"re((?i)passport\s*(?:number|no\.?|#)?\s*[:=]?\s*(?P<value>[A-Z]{1,2}\d{6,9})\b)re", "", nullptr,
             "PASSPORT_GENERIC regex compile", true},
            {"SSN_US", "national_id", "government_id", G, GB, PE, R"re(\b\d{3}-\d{2}-\d{4}\b)re", "", nullptr,
             kGlobalFail},
            {"AE_EMIRATES_ID", "national_id", "government_id", AE, CRX, CPC,
             R"re((?i)(?:Emirates\s*ID(?:\s*(?:Number|No\.?|#))?|UAE\s*ID(?:\s*(?:Number|No\.?|#))?|Identity\s*(?:Number|No\.?)|IDN|رقم\s*الهوية(?:\s*الإماراتية)?|الهوية\s*الإماراتية|هوية\s*(?:الموظف|العامل|العميل)?\s*برقم)(?:\s*[:：=|]?\s*|"?\s*,\s*"?)?(?:هو\s*|is\s*)?(?P<value>784[-\s]?(?:19|20)\d{2}[-\s]?\d{7}[-\s]?\d)\b)re",
             "", validate_ae_emirates_id, "country:AE regex compile", true},
            {"AE_PHONE_LOCAL", "phone_mobile", "contact", AE, CRX, CPC,
             R"re((?i)(?:Mobile|Phone|Contact phone|WhatsApp|Applicant mobile|Employee mobile|Driver mobile|Customer mobile|HR contact|هاتف|جوال|متحرك|رقم الهاتف|رقم الجوال|رقم التواصل|رقم مقدم الطلب|مقدم\s*الطلب\s*على\s*رقم)(?:\s*[:：=|]?\s*|"?\s*,\s*"?)?(?:هو\s*|is\s*)?(?P<value>05(?:0|2|4|5|6|8)[-\s]?\d{3}[-\s]?\d{4})\b)re",
             "", validate_ae_mobile, "country:AE regex compile", true},
            {"AE_PHONE_FIXED_WORKPLACE", "phone_workplace", "contact", AE, CRX, CPC,
             R"re((?i)(?:Office phone|Company phone|Business phone|Reception|Switchboard|Main phone|Landline|Fixed line|Bank phone|Supplier phone|Clinic phone|هاتف المكتب|الهاتف الثابت|رقم المكتب|رقم\s*هاتف\s*المكتب|هاتف الشركة)(?:\s*[:：=|]?\s*|"?\s*,\s*"?)?(?:هو\s*|is\s*)?(?P<value>0(?:2|3|4|6|7|9)[-\s]?\d{3}[-\s]?\d{4})\b)re",
             "", validate_ae_fixed_phone, "country:AE regex compile", true},
            {"AE_TRN", "tax_registration_number", "government_id", AE, CRX, CPC,
             R"re((?i)(?:TRN|Tax\s*Registration\s*Number(?:\s*\(TRN\))?|Tax\s*Registration\s*No\.?|Supplier\s*TRN|Buyer\s*TRN|Seller\s*Tax\s*(?:Identifier|Registration\s*Identifier)|Buyer\s*Tax\s*Identifier|رقم\s*التسجيل\s*الضريبي|رقم\s*التسجيل\s*الضريبي\s*للمورد|رقم\s*(?:ال\s*ـ?\s*)?TRN)(?:\s*[:：=|]?\s*|"?\s*,\s*"?)?(?:هو\s*|is\s*)?(?P<value>\d(?:[-\s]?\d){14})\b)re",
             "", validate_ae_trn, "country:AE regex compile", true},
            {"AE_TIN", "tax_identification_number", "government_id", AE, CRX, CPC,
             R"re((?i)(?:TIN|Tax\s*Identification\s*Number(?:\s*\(TIN\))?|Tax\s*Identification\s*No\.?|E-?Invoicing\s*TIN|Participant\s*Identifier|رقم\s*التعريف\s*الضريبي|رقم\s*(?:ال\s*ـ?\s*)?TIN)(?:\s*[:：=|]?\s*|"?\s*,\s*"?)?(?:هو\s*|is\s*)?(?P<value>\d(?:[-\s]?\d){9})\b)re",
             "", validate_ae_tin, "country:AE regex compile", true},
            {"SG_NRIC_FIN", "national_id", "government_id", SG, CRX, CPC,
             R"re((?i)(?:NRIC(?:\s*(?:Number|No\.?|#))?|FIN(?:\s*(?:Number|No\.?|#))?|FIN\s*of\s*Student|Foreign\s*Identification\s*Number|NRIC/FIN(?:\s*(?:Number|No\.?|#))?|National\s*Identification\s*(?:Number|No\.?)|Identity\s*(?:Card\s*)?(?:Number|No\.?)|Singapore\s*(?:NRIC|FIN))(?:\s*[:：=|]?\s*|"?\s*,\s*"?)?(?P<value>[STFGM]\d{7}[A-Z])\b)re",
             "", validate_sg_nric_fin, "country:SG regex compile", true},
            {"SG_UEN", "entity_identifier", "business_identifier", SG, CREF, CPC,
             R"re((?i)(?:UEN(?:\s*(?:Number|No\.?|#))?|Unique\s*Entity\s*Number|Singapore\s*UEN|Entity\s*UEN|Company\s*UEN|GST\s*Registration\s*(?:Number|No\.?)|Unique\s*Entity/NRIC/FIN\s*(?:Number|No\.?)?)(?:\s*[:：=|]?\s*|"?\s*,\s*"?)?(?P<value>(?:\d{8}[A-Z]|\d{9}[A-Z]|T\d{2}[A-Z]{2}\d{4}[A-Z]))\b)re",
             "", validate_sg_uen, "country:SG regex compile", true},
            {"SG_PHONE_LOCAL", "phone", "contact", SG, CRX, CPC,
             R"re((?i)(?:Phone(?:\s*(?:Number|No\.?|#))?|Mobile(?:\s*(?:Number|No\.?|#))?|Handphone(?:\s*(?:Number|No\.?|#))?|Contact(?:\s*(?:Number|No\.?|#))?|Tel(?:ephone)?(?:\s*(?:Number|No\.?|#))?|Office\s*(?:Phone|Tel(?:ephone)?)|Singapore\s*(?:Phone|Mobile|Tel(?:ephone)?))(?:\s*[:：=|]?\s*|"?\s*,\s*"?)?(?P<value>[3689]\d{3}[ \t-]?\d{4})\b)re",
             "", validate_sg_phone, "country:SG regex compile", true},
            {"SG_HEALTH_HRN", "healthcare_reference", "custom_sensitive", SG, CREF, CPC,
             R"re((?i)(?:HRN|CCPS\s*HRN|Hospital\s*Reference\s*(?:Number|No\.?)|Hospital\s*Registration\s*(?:Number|No\.?))(?:\s*[:：=|]?\s*|"?\s*,\s*"?)?(?P<value>[A-Z0-9]{13})\b)re",
             "", validate_sg_hrn, "country:SG regex compile", true},
            {"TH_TAX_ID_WITH_SUFFIX", "tax_id", "payment_account", TH, CRX,
             "port-candidate-if-separate-category-accepted",
             R"re((?i)(?:BOT payment barcode Tax ID No\.?|Tax ID No\.?|Biller ID|Standard Payment Barcode:\s*\|)(?:\s*[:：]?\s*|"?\s*,\s*"?)?(?P<value>[1-8]\d{14})\b)re",
             "", validate_th_tax_id_with_suffix, "country:TH regex compile", true},
            {"TH_TAX_ID", "tax_id", "government_id", TH, CRX, "port-candidate",
             R"re((?i)(?:TIN|Tax ID|เลขประจำตัวผู้เสียภาษีอากร|TIN/PIN for tax filing)\s*[:：=|]?\s*(?P<value>[1-8](?:[-\s]?\d){12})\b)re",
             "", validate_th_national_id, "country:TH regex compile", true},
            {"TH_NATIONAL_ID", "national_id", "government_id", TH, CRX, "port-candidate-if-checksum-policy-accepted",
             R"re((?i)(?:Thai ID number|Thai national ID|National ID|Citizen ID|Identification Number|ID number|เลขประจำตัวประชาชน|รหัสบัตรประชาชน|บัตรประชาชน|pid)(?:\s*[:：=|]?\s*|"?\s*,\s*"?)?(?P<value>[1-8](?:[-\s]?\d){12})\b)re",
             "", validate_th_national_id, "country:TH regex compile", true},
            {"TH_PHONE_LOCAL", "phone", "contact", TH, CRX, CPC, R"re((?i)(?:mobile|phone|contact phone|recipient phone|owner phone|driver phone|accounts contact|depot landline|office phone|มือถือ|โทรศัพท์|เบอร์สำนักงาน|line)(?:\s*[:：|]?\s*|"?\s*,\s*"?|"?\s*:\s*"?)?(?P<value>(?:0[689][-\s]?\d{4}[-\s]?\d{4}|0[689]\d[-\s]?\d{3}[-\s]?\d{4}|\(0[689]\)[\s-]*\d{4}[\s-]*\d{4}|0[23457]\d?[-\s]?\d{3}[-\s]?\d{3,4}))\b)re",
             "", validate_th_phone, "country:TH regex compile", true},
            {"CREDIT_CARD", "payment_card", "payment_account", G, GB, PE, R"re(\b(?:\d[ \-]?){12,18}\d\b)re", "",
             validate_payment_card, "global validator regex compile"},
            {"EMAIL",
             "email",
             "contact",
             G,
             GB,
             PE,
             R"re(\b[A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}\b)re",
             R"re(\b[A-Za-z0-9._%+\-]++(*SKIP)@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}\b)re",
             nullptr,
             kGlobalFail,
             false,
             // The local part runs from the start to the first "@"; from any start in
             // it that has the boundary, the domain part after that "@" decides alone.
             {"@", R"re([A-Za-z0-9._%+\-])re", R"re(\b)re"}},
            {"PHONE_E164", "phone", "contact", G, GB, PE, R"re(\+\d{1,3}[\s\-]?(?:\d[\s\-]?){4,14}\d)re", "", nullptr,
             "PHONE_E164 regex compile"},
            {"NO_NATIONAL_IDENTITY_NUMBER", "national_id", "government_id", NO, CRX, CPC,
             R"re((?i)(?:fødselsnummer|fodselsnummer|personnummer|nasjonalt\s*identitetsnummer|norsk\s*identitetsnummer|identitetsnummer|national\s*identity\s*(?:number|no\.?)|norwegian\s*national\s*identity\s*(?:number|no\.?)|d[-\s]?(?:number|nummer)|d-nummer)(?:\s*(?:number|no\.?|#))?(?:\s*[:：=|]?\s*)?(?P<value>\d{6}[\s-]?\d{5})\b)re",
             "", validate_no_national_id, "country:NO regex compile", true},
            {"NO_ORGANIZATION_NUMBER", "organization_number", "business_identifier", NO, CREF, CPC,
             R"re((?i)(?:organisasjonsnummer|org\.?\s*nr\.?|organisation\s*(?:number|no\.?)|organization\s*(?:number|no\.?)|enhetsregisteret\s*(?:number|no\.?)|vat[-\s]?(?:number|no\.?)|mva[-\s]?(?:nummer|nr\.?))(?:\s*(?:number|no\.?|#))?(?:\s*[:：=|]?\s*)?(?P<value>\d{3}[\s-]?\d{3}[\s-]?\d{3})\b)re",
             "", validate_no_org_number, "country:NO regex compile", true},
            {"NO_PHONE_LOCAL", "phone", "contact", NO, CRX, CPC,
             R"re((?i)(?:telefon(?:nummer)?|mobil(?:nummer)?|kontakttelefon|arbeidstelefon|direktetelefon|sentralbord|phone(?:\s*(?:number|no\.?|#))?|mobile(?:\s*(?:number|no\.?|#))?|contact(?:\s*(?:phone|number|no\.?)?)|office\s*(?:phone|telephone)|norway\s*(?:phone|mobile|telephone)|norwegian\s*(?:phone|mobile|telephone))(?:\s*[:：=|]?\s*)?(?P<value>\d(?:[ \t-]?\d){7})\b)re",
             "", validate_no_phone, "country:NO regex compile", true},
            {"NO_BANK_ACCOUNT", "bank_account", "payment_account", NO, CREF, CPC,
             R"re((?i)(?:kontonummer|konto\s*nr\.?|bankkonto(?:nummer)?|bank\s*account(?:\s*(?:number|no\.?|#))?|account\s*(?:number|no\.?)|norwegian\s*(?:bban|bank\s*account))(?:\s*[:：=|]?\s*)?(?P<value>\d{4}[.\s-]?\d{2}[.\s-]?\d{5})\b)re",
             "", validate_no_bank_account, "country:NO regex compile", true},
};

std::string searched_source(const Row& row) {
    if (!row.linear_source.empty()) return std::string(row.linear_source);
    if (!row.possessive_blanks) return std::string(row.source);
    // Every "\s*" becomes possessive: "\s*+".
    std::string_view source = row.source;
    std::string out;
    size_t from = 0;
    for (size_t at; (at = source.find("\\s*", from)) != std::string_view::npos; from = at + 3) {
        out.append(source.substr(from, at + 3 - from));
        out += '+';
    }
    out.append(source.substr(from));
    return out;
}

// The expression's value part on its own (with its inline flags and what
// follows the group), or empty when the value group does not end the
// expression or does not begin with a fixed digit. Every match of the
// expression contains a match of this part, so a text in which it finds
// nothing cannot match the expression; the probe, which PCRE2 runs from a
// literal start, lets a scrub skip the long label alternations of a pattern
// whose value shape occurs nowhere in the text.
std::string value_probe_source(std::string_view source) {
    constexpr std::string_view open = "(?P<value>";
    size_t at = source.find(open);
    if (at == std::string_view::npos) return {};
    size_t length = group_length(source, at);
    if (length == 0) return {};
    size_t j = at + length;
    std::string_view tail = source.substr(j);
    if (tail != "\\b" && tail != "[\"']?") return {};
    std::string_view value = source.substr(at + open.size(), j - 1 - (at + open.size()));
    std::string_view head = value.substr(0, 3) == "(?:" ? value.substr(3) : value;
    if (head.empty() || head[0] < '0' || head[0] > '9') return {};
    std::string probe = source.substr(0, 4) == "(?i)" ? "(?i)" : "";
    probe += value;
    probe += tail;
    return probe;
}

// A table expression that does not compile is an internal fault: the
// process stops with the pattern's message.
template <class T>
T compiled_or_abort(const Row& row, std::string_view what, Result<T> compiled) {
    if (!compiled) {
        std::fprintf(stderr, "%.*s: %s%.*s: %s\n", static_cast<int>(row.compile_failure.size()),
                     row.compile_failure.data(), std::string(row.id).c_str(), static_cast<int>(what.size()),
                     what.data(), compiled.error().c_str());
        std::abort();
    }
    return std::move(compiled).value();
}

}  // namespace

std::vector<BuiltinPattern> build_builtin_patterns() {
    std::vector<BuiltinPattern> out;
    out.reserve(std::size(kRows));
    for (const Row& row : kRows) {
        std::string searched = searched_source(row);
        Regex regex = compiled_or_abort(row, "", Regex::compile(searched));
        std::optional<int> value_group = regex.group_number("value");
        std::optional<Regex> probe;
        if (std::string probe_source = value_probe_source(searched); !probe_source.empty()) {
            probe = compiled_or_abort(row, " probe", Regex::compile(probe_source));
        }
        // Verbs such as (*SKIP) and (*COMMIT) act across start positions, so
        // those expressions are only searched whole.
        std::vector<std::string> literals;
        std::optional<Regex> anchored;
        if (searched.find("(*") == std::string::npos) literals = leading_literals(searched);
        if (!literals.empty()) anchored = compiled_or_abort(row, " anchored", Regex::compile(searched, true));
        std::optional<PivotSearch> pivot;
        if (!row.pivot.literals.empty()) {
            pivot = compiled_or_abort(
                row, " pivot",
                PivotSearch::compile(row.pivot.literals, row.pivot.run_class, row.pivot.start, searched));
        }
        out.push_back(BuiltinPattern{row.id, row.category, row.super_category, row.layer, row.provenance, row.status,
                                     row.source, std::move(searched), row.validator, row.compile_failure,
                                     std::move(regex), value_group, std::move(probe), std::move(literals),
                                     std::move(anchored), std::move(pivot), finder_of(row.id)});
    }
    return out;
}

const std::vector<BuiltinPattern>& builtin_pattern_table() {
    static const std::vector<BuiltinPattern> table = build_builtin_patterns();
    return table;
}

std::optional<std::vector<std::vector<size_t>>> builtin_label_starts(std::string_view text) {
    static const LabelStartIndex index = [] {
        std::vector<std::vector<std::string>> literals;
        for (const BuiltinPattern& p : builtin_pattern_table()) literals.push_back(p.leading_literals);
        return LabelStartIndex(literals);
    }();
    return index.find(text);
}

}  // namespace ormalux::services::privacy_filter
