#include "services/privacy_filter/fold.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace ormalux::services::privacy_filter {
namespace {

const UNormalizer2* nfc() {
    static const UNormalizer2* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        return unorm2_getNFCInstance(&status);
    }();
    return instance;
}

bool ascii_space(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

// Where the folded bytes go, and, for a text, where each came from.
struct Sink {
    std::string& text;
    std::vector<uint32_t>* from;
    std::vector<uint32_t>* to;

    void bytes(std::string_view folded, size_t start, size_t end) {
        text += folded;
        if (!from) return;
        from->insert(from->end(), folded.size(), static_cast<uint32_t>(start));
        to->insert(to->end(), folded.size(), static_cast<uint32_t>(end));
    }
    void code_point(char32_t c, size_t start, size_t end) {
        char buffer[U8_MAX_LENGTH];
        size_t length = 0;
        U8_APPEND_UNSAFE(buffer, length, c);
        bytes(std::string_view(buffer, length), start, end);
    }
};

// One piece that normalisation treats as a unit (a code point and the marks
// that may join it): each code point case folded, then composed.
void fold_piece(std::string_view text, size_t start, size_t end, Sink& sink) {
    thread_local std::vector<char32_t> folded;
    folded.clear();
    bool normal = true;
    uint8_t last_class = 0;
    for (size_t at = start; at < end;) {
        const auto [c, length] = code_point_at(text, at);
        at += length;
        const auto f = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
        const uint8_t cls = u_getCombiningClass(static_cast<UChar32>(f));
        normal = normal && u_getIntPropertyValue(static_cast<UChar32>(f), UCHAR_NFC_QUICK_CHECK) == UNORM_YES &&
                 (cls == 0 || cls >= last_class);
        last_class = cls;
        folded.push_back(f);
    }
    if (normal) {
        for (char32_t c : folded) sink.code_point(c, start, end);
        return;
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
    if (U_FAILURE(status)) {
        // Left as folded: a form that cannot be composed is still compared.
        for (char32_t c : folded) sink.code_point(c, start, end);
        return;
    }
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U16_NEXT_UNSAFE(composed.data(), i, c);
        sink.code_point(static_cast<char32_t>(c), start, end);
    }
}

void fold_into(std::string_view text, Sink& sink) {
    sink.text.reserve(text.size());
    if (sink.from) {
        sink.from->reserve(text.size());
        sink.to->reserve(text.size());
    }
    auto space_at = [&](size_t at) -> size_t {  // the bytes of a white space character there, or 0
        const auto b = static_cast<unsigned char>(text[at]);
        if (b < 0x80) return ascii_space(b) ? 1 : 0;
        const auto [c, length] = code_point_at(text, at);
        return u_isUWhiteSpace(static_cast<UChar32>(c)) ? length : 0;
    };
    for (size_t at = 0; at < text.size();) {
        const auto b = static_cast<unsigned char>(text[at]);
        if (size_t n = space_at(at)) {
            const size_t start = at;
            for (at += n; at < text.size() && (n = space_at(at)); at += n) {
            }
            sink.bytes(" ", start, at);
            continue;
        }
        if (b < 0x80 && (at + 1 == text.size() || static_cast<unsigned char>(text[at + 1]) < 0x80)) {
            const char lower = b >= 'A' && b <= 'Z' ? static_cast<char>(b | 0x20) : static_cast<char>(b);
            sink.bytes(std::string_view(&lower, 1), at, at + 1);
            ++at;
            continue;
        }
        size_t end = at + code_point_at(text, at).second;
        while (end < text.size()) {
            const auto [c, length] = code_point_at(text, end);
            if (unorm2_hasBoundaryBefore(nfc(), static_cast<UChar32>(c)) || u_isUWhiteSpace(static_cast<UChar32>(c)))
                break;
            end += length;
        }
        fold_piece(text, at, end, sink);
        at = end;
    }
}

}  // namespace

std::pair<char32_t, size_t> code_point_at(std::string_view text, size_t at) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    auto i = static_cast<int32_t>(at);
    UChar32 c;
    U8_NEXT(bytes, i, static_cast<int32_t>(text.size()), c);
    return {c < 0 ? U'\uFFFD' : static_cast<char32_t>(c), static_cast<size_t>(i) - at};
}

FoldedText fold_text(std::string_view text) {
    FoldedText out;
    Sink sink{out.text, &out.from, &out.to};
    fold_into(text, sink);
    return out;
}

std::string fold_value(std::string_view value) {
    std::string out;
    Sink sink{out, nullptr, nullptr};
    fold_into(value, sink);
    return out;
}

bool word_code_point(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) != 0;
}

bool mark_code_point(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }

bool unspaced_letter(char32_t c) {
    const auto u = static_cast<UChar32>(c);
    if ((U_GET_GC_MASK(u) & (U_GC_L_MASK | U_GC_M_MASK)) == 0) return false;
    UErrorCode status = U_ZERO_ERROR;
    switch (uscript_getScript(u, &status)) {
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
            return uscript_hasScript(u, USCRIPT_HIRAGANA) || uscript_hasScript(u, USCRIPT_KATAKANA) ||
                   uscript_hasScript(u, USCRIPT_HAN);
        default:
            return false;
    }
}

}  // namespace ormalux::services::privacy_filter
