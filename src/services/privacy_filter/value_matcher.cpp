#include "services/privacy_filter/value_matcher.h"

#include <cstdio>
#include <cstdlib>
#include <deque>

#include "services/privacy_filter/regex.h"

namespace ormalux::services::privacy_filter {
namespace {

const Regex& word_character() {
    static const Regex re = [] {
        auto compiled = Regex::compile(R"re([\p{L}\p{M}\p{Nd}])re", true);
        if (!compiled) {
            std::fprintf(stderr, "word character regex compile: %s\n", compiled.error().c_str());
            std::abort();
        }
        return std::move(compiled).value();
    }();
    return re;
}

bool ascii_word(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

}  // namespace

bool word_character_at(std::string_view text, size_t at) {
    if (at >= text.size()) return false;
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) return ascii_word(c);
    thread_local std::vector<GroupSpan> groups;
    auto found = word_character().find(text, at, groups);
    // A character one expression cannot classify counts as part of a word:
    // a value beside it is then left to the patterns, never cut out of it.
    return !found || *found;
}

bool word_character_before(std::string_view text, size_t at) {
    if (at == 0 || at > text.size()) return false;
    size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return word_character_at(text, start);
}

ValueMatcher::ValueMatcher(const std::vector<std::string_view>& values) {
    for (int& next : root_next_) next = -1;
    nodes_.emplace_back();
    for (std::string_view v : values) {
        const auto index = static_cast<int32_t>(values_.size());
        values_.push_back(v);
        if (v.empty()) continue;
        int32_t node = 0;
        for (char ch : v) {
            const auto byte = static_cast<unsigned char>(ch);
            const int32_t next = child(node, byte);
            node = next >= 0 ? next : add_child(node, byte);
        }
        // Two equal values: the first one given names the match.
        if (nodes_[node].value < 0) nodes_[node].value = index;
    }
    // Breadth first, so a node's fail target is settled before its children's.
    std::deque<int32_t> queue;
    for (int32_t c = nodes_[0].first_child; c >= 0; c = nodes_[c].next_sibling) {
        nodes_[c].fail = 0;
        queue.push_back(c);
    }
    while (!queue.empty()) {
        const int32_t node = queue.front();
        queue.pop_front();
        for (int32_t c = nodes_[node].first_child; c >= 0; c = nodes_[c].next_sibling) {
            int32_t f = nodes_[node].fail;
            int32_t target = child(f, nodes_[c].byte);
            while (target < 0 && f != 0) {
                f = nodes_[f].fail;
                target = child(f, nodes_[c].byte);
            }
            nodes_[c].fail = target >= 0 ? target : 0;
            const Node& fail = nodes_[nodes_[c].fail];
            nodes_[c].output = fail.value >= 0 ? nodes_[c].fail : fail.output;
            queue.push_back(c);
        }
    }
}

int32_t ValueMatcher::child(int32_t node, unsigned char byte) const {
    if (node == 0) return root_next_[byte];
    for (int32_t c = nodes_[node].first_child; c >= 0; c = nodes_[c].next_sibling)
        if (nodes_[c].byte == byte) return c;
    return -1;
}

int32_t ValueMatcher::add_child(int32_t node, unsigned char byte) {
    const auto index = static_cast<int32_t>(nodes_.size());
    Node n;
    n.byte = byte;
    n.depth = nodes_[node].depth + 1;
    n.next_sibling = nodes_[node].first_child;
    nodes_.push_back(n);
    nodes_[node].first_child = index;
    if (node == 0) root_next_[byte] = index;
    return index;
}

void ValueMatcher::for_each_match(std::string_view text,
                                  const std::function<void(size_t, size_t, size_t)>& found) const {
    if (values_.empty()) return;
    int32_t node = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        int32_t next = child(node, byte);
        while (next < 0 && node != 0) {
            node = nodes_[node].fail;
            next = child(node, byte);
        }
        node = next >= 0 ? next : 0;
        const size_t end = i + 1;
        // The longest value that ends here as a whole token.
        for (int32_t at = nodes_[node].value >= 0 ? node : nodes_[node].output; at >= 0; at = nodes_[at].output) {
            const std::string_view v = values_[static_cast<size_t>(nodes_[at].value)];
            const size_t start = end - v.size();
            if ((static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) continue;
            if (word_character_at(v, 0) && word_character_before(text, start)) continue;
            if (word_character_before(v, v.size()) && word_character_at(text, end)) continue;
            found(start, end, static_cast<size_t>(nodes_[at].value));
            break;
        }
    }
}

}  // namespace ormalux::services::privacy_filter
