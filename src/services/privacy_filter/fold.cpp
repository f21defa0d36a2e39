#include "services/privacy_filter/fold.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

namespace ormalux::services::privacy_filter {
namespace {

const UNormalizer2* nfc() {
    static const UNormalizer2* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        return unorm2_getNFCInstance(&status);
    }();
    return instance;
}

bool unspaced_script(UChar32 c) {
    UErrorCode status = U_ZERO_ERROR;
    switch (uscript_getScript(c, &status)) {
        case USCRIPT_THAI:
        case USCRIPT_LAO:
        case USCRIPT_KHMER:
        case USCRIPT_MYANMAR:
        case USCRIPT_HAN:
        case USCRIPT_HIRAGANA:
        case USCRIPT_KATAKANA:
            return true;
        case USCRIPT_COMMON:
        case USCRIPT_INHERITED:
            // The prolonged sound mark and the voicing marks belong to kana.
            return uscript_hasScript(c, USCRIPT_HIRAGANA) || uscript_hasScript(c, USCRIPT_KATAKANA) ||
                   uscript_hasScript(c, USCRIPT_HAN);
        default:
            return false;
    }
}

CharClass classify_code_point(UChar32 c) {
    CharClass k;
    const uint32_t gc = U_GET_GC_MASK(c);
    if (gc & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) k.bits |= CharClass::kWord;
    if (gc & U_GC_M_MASK) k.bits |= CharClass::kMark;
    if ((gc & (U_GC_L_MASK | U_GC_M_MASK)) && unspaced_script(c)) k.bits |= CharClass::kUnspaced;
    if (u_isUWhiteSpace(c)) k.bits |= CharClass::kSpace;
    if (u_foldCase(c, U_FOLD_CASE_DEFAULT) == c && u_getIntPropertyValue(c, UCHAR_NFC_QUICK_CHECK) == UNORM_YES)
        k.bits |= CharClass::kFolded;
    if (unorm2_hasBoundaryBefore(nfc(), c)) k.bits |= CharClass::kBoundary;
    k.combining_class = u_getCombiningClass(c);
    if (k.has(CharClass::kFolded) && k.has(CharClass::kBoundary) && !k.has(CharClass::kSpace) && k.combining_class == 0)
        k.bits |= CharClass::kPlain;
    return k;
}

bool ascii_space(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

// Where the folded bytes go, and, for a text, where they came from.
struct Sink {
    std::string& text;
    std::vector<FoldedText::Segment>* segments;

    // `bytes` in place of as many original bytes from `start`, ASCII
    // capitals folded where `capitals` says it holds some.
    void same(std::string_view bytes, size_t start, bool capitals = false) {
        const size_t at = text.size();
        text.append(bytes);
        if (capitals)
            for (size_t i = at; i < text.size(); ++i)
                if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] | 0x20);
        if (!segments) return;
        const auto shift = static_cast<int64_t>(start) - static_cast<int64_t>(at);
        if (segments->empty() || segments->back().whole ||
            static_cast<int64_t>(segments->back().original) - static_cast<int64_t>(segments->back().folded) != shift)
            segments->push_back({static_cast<uint32_t>(at), static_cast<uint32_t>(start), false});
    }
    // `folded` in place of original bytes [start, end), as a whole.
    void whole(std::string_view folded, size_t start) {
        if (segments) segments->push_back({static_cast<uint32_t>(text.size()), static_cast<uint32_t>(start), true});
        text.append(folded);
    }
};

void append_utf8(std::string& out, char32_t c) {
    char buffer[U8_MAX_LENGTH];
    size_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, c);
    out.append(buffer, length);
}

// One piece that composition treats as a unit (a code point and the marks
// that may join it): each code point case folded, then composed.
std::string fold_piece(std::string_view piece) {
    thread_local std::vector<char32_t> folded;
    folded.clear();
    bool normal = true;
    uint8_t last_class = 0;
    for (size_t at = 0; at < piece.size();) {
        const auto [c, length] = code_point_at(piece, at);
        at += length;
        CharClass k = char_class(c);
        char32_t f = c;
        if (!k.has(CharClass::kFolded)) {
            f = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
            k = char_class(f);
            normal = normal && u_getIntPropertyValue(static_cast<UChar32>(f), UCHAR_NFC_QUICK_CHECK) == UNORM_YES;
        }
        normal = normal && (k.combining_class == 0 || k.combining_class >= last_class);
        last_class = k.combining_class;
        folded.push_back(f);
    }
    std::string out;
    if (normal) {
        for (char32_t c : folded) append_utf8(out, c);
        return out;
    }
    thread_local std::u16string units, composed;
    units.clear();
    for (char32_t c : folded) {
        UChar pair[2];
        int32_t n = 0;
        U16_APPEND_UNSAFE(pair, n, c);
        units.append(pair, pair + n);
    }
    UErrorCode status = U_ZERO_ERROR;
    composed.resize(units.size() * 3 + 4);
    const int32_t n = unorm2_normalize(nfc(), units.data(), static_cast<int32_t>(units.size()), composed.data(),
                                       static_cast<int32_t>(composed.size()), &status);
    // A form that cannot be composed is still compared, as folded.
    if (U_FAILURE(status)) {
        for (char32_t c : folded) append_utf8(out, c);
        return out;
    }
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U16_NEXT_UNSAFE(composed.data(), i, c);
        append_utf8(out, static_cast<char32_t>(c));
    }
    return out;
}

// The class of the code point at `at`.
[[gnu::always_inline]] inline CharClass class_at(std::string_view text, size_t at, size_t& length) {
    const auto b = static_cast<unsigned char>(text[at]);
    if (b < 0x80) {
        length = 1;
        return char_class(b);
    }
    const auto [c, n] = code_point_at(text, at);
    length = n;
    return char_class(c);
}

// Where the run of non-ASCII code points from `at` that fold to themselves
// ends (most letters of most scripts; Thai, Lao and Khmer have no case, and
// their marks come in canonical order): at the first code point that may
// change, or at the start of the piece it would join, so that the piece is
// folded whole.
size_t end_of_same_run(std::string_view text, size_t at, ClassReader& reader) {
    size_t piece = at;  // where the last piece began
    uint8_t last_class = 0;
    while (at < text.size() && static_cast<unsigned char>(text[at]) >= 0x80) {
        const auto [c, length, k] = reader.at(text, at);
        if (k.has(CharClass::kPlain)) {
            piece = at;
            last_class = 0;
            at = reader.past(text, at + length, CharClass::kPlain,
                             [&](char32_t, size_t from, CharClass) { piece = from; });
            continue;
        }
        const bool boundary = k.has(CharClass::kBoundary);
        if (!k.has(CharClass::kFolded) || k.has(CharClass::kSpace) ||
            (k.combining_class != 0 && k.combining_class < last_class))
            return boundary || k.has(CharClass::kSpace) ? at : piece;
        if (boundary) piece = at;
        last_class = k.combining_class;
        at += length;
    }
    return at;
}

// Stretches that fold to themselves (ASCII but for its capitals, and most
// letters of most scripts) are handed on whole; only what folding changes is
// handed on piece by piece.
void fold_into(std::string_view text, Sink& sink) {
    sink.text.reserve(text.size());
    size_t same_from = 0;   // where the stretch that folds to itself began
    bool capitals = false;  // whether it holds ASCII capitals
    auto end_same = [&](size_t at) {
        if (at > same_from) sink.same(text.substr(same_from, at - same_from), same_from, capitals);
        capitals = false;
    };
    size_t length = 0;
    ClassReader reader;
    // The code point looked at ahead last: most are looked at again next.
    size_t seen_at = SIZE_MAX, seen_length = 0;
    CharClass seen;
    auto class_of = [&](size_t at, size_t& n) {
        if (at != seen_at) {
            seen = class_at(text, at, seen_length);
            seen_at = at;
        }
        n = seen_length;
        return seen;
    };
    for (size_t at = 0; at < text.size();) {
        const auto b = static_cast<unsigned char>(text[at]);
        if (b < 0x80 && !ascii_space(b)) {
            // A stretch of ASCII, but for a last letter a mark may join.
            size_t end = at;
            for (; end < text.size() && static_cast<unsigned char>(text[end]) < 0x80 && !ascii_space(text[end]); ++end)
                capitals = capitals || (text[end] >= 'A' && text[end] <= 'Z');
            if (end < text.size() && !class_of(end, length).has(CharClass::kBoundary)) --end;
            if (end > at) {
                at = end;
                continue;
            }
        }
        if (b >= 0x80) {
            const size_t end = end_of_same_run(text, at, reader);
            if (end > at) {
                at = end;
                continue;
            }
        }
        const CharClass k = class_of(at, length);
        if (k.has(CharClass::kSpace)) {
            const size_t start = at;
            for (at += length; at < text.size() && class_of(at, length).has(CharClass::kSpace); at += length) {
            }
            if (at - start == 1 && b == ' ') continue;
            end_same(start);
            if (at - start == 1)
                sink.same(" ", start);
            else
                sink.whole(" ", start);
            same_from = at;
            continue;
        }
        // The piece: this code point and the marks composition may join to
        // it. Marks that fold to themselves, none of which composes, in
        // canonical order, leave it as it is.
        size_t end = at + length;
        bool unchanged = k.has(CharClass::kFolded);
        uint8_t last_class = k.combining_class;
        while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) {
            const CharClass next = class_of(end, length);
            if (next.has(CharClass::kBoundary) || next.has(CharClass::kSpace)) break;
            unchanged = unchanged && next.has(CharClass::kFolded) &&
                        (next.combining_class == 0 || next.combining_class >= last_class);
            last_class = next.combining_class;
            end += length;
        }
        const std::string_view piece = text.substr(at, end - at);
        if (!unchanged) {
            const std::string folded = fold_piece(piece);
            if (folded != piece) {
                end_same(at);
                sink.whole(folded, at);
                same_from = end;
            }
        }
        at = end;
    }
    end_same(text.size());
}

}  // namespace

namespace fold_detail {

std::atomic<const CharClass*> blocks[256];

const CharClass* fill_block(size_t block) {
    static std::mutex filling;
    static std::array<std::array<CharClass, 256>, 256> classes;
    std::lock_guard lock(filling);
    if (const CharClass* done = blocks[block].load(std::memory_order_acquire)) return done;
    for (UChar32 i = 0; i < 256; ++i) classes[block][i] = classify_code_point(static_cast<UChar32>(block << 8) | i);
    blocks[block].store(classes[block].data(), std::memory_order_release);
    return classes[block].data();
}

CharClass classify(char32_t c) { return classify_code_point(static_cast<UChar32>(c)); }

}  // namespace fold_detail

std::pair<size_t, size_t> FoldedText::original(size_t start, size_t end) const {
    auto containing = [&](size_t at) {
        return std::upper_bound(segments.begin(), segments.end(), at,
                                [](size_t pos, const Segment& s) { return pos < s.folded; }) -
               1;
    };
    const auto first = containing(start), last = containing(end - 1);
    const size_t from = first->whole ? first->original : first->original + (start - first->folded);
    const size_t to = last->whole ? (last + 1)->original : last->original + (end - last->folded);
    return {from, to};
}

FoldedText fold_text(std::string_view text) {
    FoldedText out;
    Sink sink{out.text, &out.segments};
    fold_into(text, sink);
    out.segments.push_back({static_cast<uint32_t>(out.text.size()), static_cast<uint32_t>(text.size()), false});
    return out;
}

std::string fold_value(std::string_view value) {
    std::string out;
    Sink sink{out, nullptr};
    fold_into(value, sink);
    return out;
}

}  // namespace ormalux::services::privacy_filter
