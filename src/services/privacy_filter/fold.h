#pragma once
// The form in which the value matcher compares texts and values: Unicode
// NFC, case folded, every run of white space of any kind (blanks, tabs, line
// breaks, no-break spaces) as one blank. "ANNIKA\nBerg" and "Annika Berg", or
// "José" written with a combining accent and with the composed letter, read
// the same to a person and to a model, so they are one value here. The
// folded text remembers where its bytes came from, so a match in it masks
// the text as typed.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ormalux::services::privacy_filter {

struct FoldedText {
    std::string text;
    // Where the folded text came from, in stretches: segment k covers folded
    // [segments[k].folded, segments[k + 1].folded) and the original bytes
    // [segments[k].original, segments[k + 1].original). A segment that is
    // not `whole` is the original byte for byte, up to letter case; a whole
    // one (a letter with its marks composed, a run of white space) maps to
    // its original bytes only as a whole. The last segment marks the ends.
    struct Segment {
        uint32_t folded, original;
        bool whole;
    };
    std::vector<Segment> segments;

    // The original bytes of folded [start, end), end > start.
    std::pair<size_t, size_t> original(size_t start, size_t end) const;
};

// `text` is UTF-8.
FoldedText fold_text(std::string_view text);
// The folded form alone, for a value.
std::string fold_value(std::string_view value);

// The code point that begins at `at` (valid UTF-8, `at` < text.size()), and
// the number of its bytes; U+FFFD for a byte that begins none.
[[gnu::always_inline]] inline std::pair<char32_t, size_t> code_point_at(std::string_view text, size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
    const size_t left = text.size() - at;
    const unsigned char b = p[0];
    if (b < 0x80) return {b, 1};
    if (b >= 0xC2 && b < 0xE0 && left >= 2) return {static_cast<char32_t>(((b & 0x1F) << 6) | (p[1] & 0x3F)), 2};
    if (b >= 0xE0 && b < 0xF0 && left >= 3)
        return {static_cast<char32_t>(((b & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)), 3};
    if (b >= 0xF0 && b < 0xF5 && left >= 4)
        return {
            static_cast<char32_t>(((b & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F)),
            4};
    return {U'\uFFFD', 1};
}

// What the folding and the matcher need to know of a code point.
struct CharClass {
    enum : uint8_t {
        kWord = 1,       // a letter, a combining mark or a decimal digit
        kMark = 2,       // a combining mark
        kUnspaced = 4,   // a letter or mark of a script written without spaces
        kSpace = 8,      // white space
        kFolded = 16,    // case folding and composition leave it as it is
        kBoundary = 32,  // composition never joins it to what precedes it
        kPlain = 64,     // folded, a boundary, of combining class 0 and no space: most letters
    };
    uint8_t bits = 0;
    uint8_t combining_class = 0;
    bool has(uint8_t bit) const { return (bits & bit) != 0; }
};
namespace fold_detail {
// The basic plane's classes by blocks of 256, each filled on first use: a
// text touches few blocks, and a lookup costs an index.
extern std::atomic<const CharClass*> blocks[256];
const CharClass* fill_block(size_t block);
CharClass classify(char32_t c);
}  // namespace fold_detail

[[gnu::always_inline]] inline CharClass char_class(char32_t c) {
    if (c > 0xFFFF) return fold_detail::classify(c);
    const CharClass* block = fold_detail::blocks[c >> 8].load(std::memory_order_acquire);
    if (!block) block = fold_detail::fill_block(c >> 8);
    return block[c & 0xFF];
}

// Reads the code points of a text in order with their classes. The letters
// of a script lie in a few blocks of 256, each of whose three-byte forms
// begins with the same byte and six bits, so the block last read is kept
// and a letter in it costs an index, not a decoding and two lookups.
class ClassReader {
public:
    struct CodePoint {  // eight bytes, handed back in a register
        char32_t c;
        uint8_t length;
        CharClass k;
    };
    // The code point that begins at `at` (< text.size()), as code_point_at.
    [[gnu::always_inline]] CodePoint at(std::string_view text, size_t at) {
        const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
        if (text.size() - at >= 3 && p[0] == lead_ && (p[1] & 0xFC) == next_) {
            const unsigned index = ((p[1] & 0x03u) << 6) | (p[2] & 0x3Fu);
            return {base_ | index, 3, block_[index]};
        }
        const auto [c, length] = code_point_at(text, at);
        const CharClass k = char_class(c);
        if (length == 3) {
            lead_ = p[0];
            next_ = static_cast<unsigned char>(p[1] & 0xFC);
            base_ = c & ~char32_t{0xFF};
            block_ = fold_detail::blocks[c >> 8].load(std::memory_order_relaxed);
        }
        return {c, static_cast<uint8_t>(length), k};
    }

    // Past the code points of the block read last from `at` whose class has
    // `all` of these bits: a letter of such a run costs a compare and an
    // index. Each one's code point and class go to `each`.
    template <typename Each>
    [[gnu::always_inline]] size_t past(std::string_view text, size_t at, uint8_t all, Each&& each) const {
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        while (text.size() - at >= 3 && p[at] == lead_ && (p[at + 1] & 0xFC) == next_) {
            const unsigned index = ((p[at + 1] & 0x03u) << 6) | (p[at + 2] & 0x3Fu);
            const CharClass k = block_[index];
            if ((k.bits & all) != all) break;
            each(base_ | index, at, k);
            at += 3;
        }
        return at;
    }

private:
    unsigned char lead_ = 0, next_ = 0;  // no three-byte form begins with 0
    char32_t base_ = 0;
    const CharClass* block_ = nullptr;
};

// The scripts written without spaces between words: Thai, Lao, Khmer,
// Myanmar, Chinese, Japanese. Between two of their letters a word may end,
// so a value may too.
inline bool unspaced_letter(char32_t c) { return char_class(c).has(CharClass::kUnspaced); }
inline bool word_code_point(char32_t c) { return char_class(c).has(CharClass::kWord); }
inline bool mark_code_point(char32_t c) { return char_class(c).has(CharClass::kMark); }

}  // namespace ormalux::services::privacy_filter
