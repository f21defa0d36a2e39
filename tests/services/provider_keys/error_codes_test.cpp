// The list of the key commands' codes, which the page's words are checked
// against, holds every code their sources answer: a new code that is not
// listed (and so has no words on the page) fails here.
#include "services/provider_keys/error_codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

#include "util/files.h"

namespace ormalux::services::provider_keys {
namespace {

namespace fs = std::filesystem;

// Quoted snake_case words of the sources, with or without a ":" detail
// after them, less the names that are no codes (commands, providers, the
// words of a validation status).
std::set<std::string> codes_in_sources() {
    const std::set<std::string> not_codes = {"brave_search", "tavily_search", "auth_failed"};
    const std::regex word("\"([a-z]+(?:_[a-z]+)+)[:\"]");
    std::set<std::string> found;
    for (const char* folder : {"src/services/provider_keys", "src/commands/provider_keys"}) {
        for (const auto& entry : fs::directory_iterator(fs::path(ORMALUX_SOURCE_DIR) / folder)) {
            if (entry.path().filename() == "error_codes.h") continue;
            const std::string text = read_file(entry.path()).value();
            for (std::sregex_iterator it(text.begin(), text.end(), word), end; it != end; ++it) {
                const std::string w = (*it)[1];
                if (w.starts_with("provider_key_") || w.starts_with("provider_defaults_") || not_codes.contains(w))
                    continue;
                found.insert(w);
            }
        }
    }
    return found;
}

TEST(provider_key_codes, EveryCodeTheKeyCommandsAnswerIsListed) {
    const std::set<std::string> listed(std::begin(kKeyErrorCodes), std::end(kKeyErrorCodes));
    EXPECT_EQ(listed.size(), std::size(kKeyErrorCodes)) << "a code is listed twice";
    const std::set<std::string> found = codes_in_sources();
    for (const std::string& code : found) EXPECT_TRUE(listed.contains(code)) << code << " has no place in the list";
    for (const std::string& code : listed) EXPECT_TRUE(found.contains(code)) << code << " is answered nowhere";
}

}  // namespace
}  // namespace ormalux::services::provider_keys
