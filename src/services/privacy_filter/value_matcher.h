#pragma once
// Finds many known values in a text in one pass (an Aho-Corasick automaton
// over their bytes), each only as a whole token: where a value begins or ends
// with a letter or a digit, the character beside it in the text is neither.
// So "a" is not found in "plan", "Ann" not in "Annual", "1" not in "[EMAIL_01]".
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace ormalux::services::privacy_filter {

// Whether the character that begins at `at` (a letter, a combining mark or a
// decimal digit, in the Unicode sense) continues a word. `text` is UTF-8.
bool word_character_at(std::string_view text, size_t at);
// The same for the character that ends just before `at`.
bool word_character_before(std::string_view text, size_t at);

class ValueMatcher {
public:
    // The values are viewed, not copied: they must outlive the matcher.
    // Empty values are ignored.
    explicit ValueMatcher(const std::vector<std::string_view>& values);

    bool empty() const { return values_.empty(); }

    // Every whole-token occurrence, at most one per end offset (the longest
    // value ending there), in ascending end order: `found(start, end, index)`
    // with the index into the values given. Occurrences may overlap.
    void for_each_match(std::string_view text,
                        const std::function<void(size_t start, size_t end, size_t index)>& found) const;

private:
    struct Node {
        int32_t first_child = -1, next_sibling = -1;
        int32_t fail = 0;
        int32_t value = -1;   // the value that ends here
        int32_t output = -1;  // the next node on the fail chain where a value ends
        uint32_t depth = 0;
        unsigned char byte = 0;
    };
    int32_t child(int32_t node, unsigned char byte) const;
    int32_t add_child(int32_t node, unsigned char byte);

    std::vector<std::string_view> values_;
    std::vector<Node> nodes_;
    int32_t root_next_[256];
};

}  // namespace ormalux::services::privacy_filter
