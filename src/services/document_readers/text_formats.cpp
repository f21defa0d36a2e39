#include "services/document_readers/text_formats.h"

#include <gumbo.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <cstring>
#include <memory>
#include <vector>

#include "services/document_readers/html_flatten.h"
#include "util/text.h"
#include "util/utf8.h"

namespace ormalux::services::document_readers {

namespace {

char32_t decode_at(const char* p, size_t len) {
    auto b = [p](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(p[k])); };
    switch (len) {
        case 1:
            return b(0);
        case 2:
            return ((b(0) & 0x1f) << 6) | (b(1) & 0x3f);
        case 3:
            return ((b(0) & 0x0f) << 12) | ((b(1) & 0x3f) << 6) | (b(2) & 0x3f);
        default:
            return ((b(0) & 0x07) << 18) | ((b(1) & 0x3f) << 12) | ((b(2) & 0x3f) << 6) | (b(3) & 0x3f);
    }
}

}  // namespace

std::string collapse_whitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool gap = false;  // white space seen since the last piece
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        size_t len = utf8_sequence_length(p, end);
        bool white = len != 0 && u_isUWhiteSpace(static_cast<UChar32>(decode_at(p, len)));
        if (len == 0) len = 1;  // an ill-formed byte is never white space
        if (white) {
            gap = true;
        } else {
            if (gap && !out.empty()) out.push_back(' ');
            gap = false;
            out.append(p, len);
        }
        p += len;
    }
    return out;
}

// ---------------------------------------------------------------------------
// RTF

namespace {

// Bytes of the document's code page, converted to UTF-8 through ICU.
class CodePage {
public:
    ~CodePage() {
        if (conv_) ucnv_close(conv_);
    }
    void set(int number) {
        if (conv_) ucnv_close(conv_);
        conv_ = nullptr;
        const std::string n = std::to_string(number);
        for (std::string name : {"windows-" + n, "cp" + n, "ibm-" + n}) {
            UErrorCode e = U_ZERO_ERROR;
            conv_ = ucnv_open(name.c_str(), &e);
            if (U_SUCCESS(e) && conv_) return;
            if (conv_) ucnv_close(conv_);
            conv_ = nullptr;
        }
    }
    void decode(std::string_view bytes, std::string& out) {
        if (bytes.empty()) return;
        if (!conv_) set(1252);
        if (!conv_) return;
        std::vector<UChar> units(bytes.size() * 2 + 4);
        UErrorCode e = U_ZERO_ERROR;
        ucnv_reset(conv_);
        int32_t n = ucnv_toUChars(conv_, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                                  static_cast<int32_t>(bytes.size()), &e);
        if (U_FAILURE(e)) return;
        for (int32_t i = 0; i < n; ++i) {
            char32_t c = units[i];
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                ++i;
            }
            append_utf8(out, c);
        }
    }

private:
    UConverter* conv_ = nullptr;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Destinations whose content is not document text.
bool is_skipped_destination(std::string_view word) {
    static constexpr std::string_view kSkipped[] = {
        "info",       "pict",      "fonttbl",           "objdata",  "fldinst", "colortbl",
        "stylesheet", "listtable", "listoverridetable", "revtbl",   "rsidtbl", "generator",
        "themedata",  "datastore", "latentstyles",      "xmlnstbl", "filetbl", "pgdsctbl",
        "object",     "shppict",   "nonshppict"};
    for (auto s : kSkipped)
        if (word == s) return true;
    return false;
}

// Control words that stand for text.
const char* control_word_text(std::string_view word) {
    struct Row {
        std::string_view word;
        const char* text;
    };
    static constexpr Row kRows[] = {{"par", "\n"},           {"line", "\n"},          {"sect", "\n"},
                                    {"page", "\n"},          {"row", "\n"},           {"cell", "\t"},
                                    {"tab", "\t"},           {"emdash", "\u2014"},    {"endash", "\u2013"},
                                    {"bullet", "\u2022"},    {"lquote", "\u2018"},    {"rquote", "\u2019"},
                                    {"ldblquote", "\u201C"}, {"rdblquote", "\u201D"}, {"emspace", " "},
                                    {"enspace", " "},        {"qmspace", " "}};
    for (const auto& r : kRows)
        if (word == r.word) return r.text;
    return nullptr;
}

}  // namespace

std::string rtf_to_text(std::string_view in) {
    struct Group {
        bool skip = false;
        int uc = 1;  // fallback characters after \uN
    };
    std::vector<Group> groups{Group{}};
    std::string out;
    out.reserve(in.size() / 2);
    std::string code_bytes;  // \'xx and raw 8-bit bytes not yet decoded
    CodePage code_page;
    code_page.set(1252);
    char16_t high_surrogate = 0;
    int fallback_left = 0;  // characters still to drop after a \uN
    bool star = false;      // "\*" seen: the next destination is ignorable

    auto flush = [&] {
        if (!code_bytes.empty()) {
            if (!groups.back().skip) code_page.decode(code_bytes, out);
            code_bytes.clear();
        }
    };
    auto emit = [&](std::string_view text) {
        flush();
        if (!groups.back().skip) out.append(text);
    };
    // A character of the fallback text after \uN is dropped; true when it was.
    auto drop_fallback = [&] {
        if (fallback_left > 0) {
            --fallback_left;
            return true;
        }
        return false;
    };

    size_t i = 0;
    const size_t n = in.size();
    while (i < n) {
        char c = in[i];
        if (c == '{') {
            flush();
            fallback_left = 0;
            groups.push_back(groups.back());
            star = false;
            ++i;
            continue;
        }
        if (c == '}') {
            flush();
            fallback_left = 0;
            if (groups.size() > 1) groups.pop_back();
            star = false;
            ++i;
            continue;
        }
        if (c == '\r' || c == '\n') {  // line breaks of the file are not text
            ++i;
            continue;
        }
        if (c != '\\') {
            ++i;
            if (drop_fallback()) continue;
            auto u = static_cast<unsigned char>(c);
            if (u >= 0x80) {
                code_bytes.push_back(c);
                continue;
            }
            if (u >= 0x20 || c == '\t') emit(std::string_view(&in[i - 1], 1));
            continue;
        }
        // A control item.
        ++i;
        if (i >= n) break;
        c = in[i];
        if (c == '\'') {
            int hi = i + 1 < n ? hex_digit_value(in[i + 1]) : -1;
            int lo = i + 2 < n ? hex_digit_value(in[i + 2]) : -1;
            i += 3;
            if (hi < 0 || lo < 0) continue;
            if (drop_fallback()) continue;
            code_bytes.push_back(static_cast<char>(hi * 16 + lo));
            continue;
        }
        if (!is_ascii_letter(c)) {
            ++i;
            if (c == '*') {
                star = true;
                continue;
            }
            if (drop_fallback()) continue;
            switch (c) {
                case '\\':
                    emit("\\");
                    break;
                case '{':
                    emit("{");
                    break;
                case '}':
                    emit("}");
                    break;
                case '~':
                    emit("\u00A0");
                    break;
                case '_':
                    emit("\u2011");
                    break;
                case '\r':
                case '\n':
                    emit("\n");
                    break;
                default:
                    break;  // \- (optional hyphen), \: and the like
            }
            continue;
        }
        size_t start = i;
        while (i < n && is_ascii_letter(in[i]) && i - start < 32) ++i;
        std::string_view word = in.substr(start, i - start);
        bool has_param = false;
        long param = 0;
        bool negative = false;
        if (i < n && in[i] == '-' && i + 1 < n && is_digit(in[i + 1])) {
            negative = true;
            ++i;
        }
        size_t digits = 0;
        while (i < n && is_digit(in[i])) {
            if (digits < 10) param = param * 10 + (in[i] - '0');
            ++digits;
            ++i;
            has_param = true;
        }
        if (negative) param = -param;
        if (i < n && in[i] == ' ') ++i;

        if (word == "bin" && has_param) {  // raw binary data follows
            flush();
            i += static_cast<size_t>(std::max<long>(param, 0));
            continue;
        }
        if (fallback_left > 0 && word != "u") {
            --fallback_left;
            continue;
        }
        if (star || is_skipped_destination(word)) {
            flush();
            groups.back().skip = true;
            star = false;
            continue;
        }
        if (word == "ansicpg" && has_param) {
            flush();
            code_page.set(param == 65001 ? 65001 : static_cast<int>(param));
            continue;
        }
        if (word == "uc" && has_param) {
            groups.back().uc = static_cast<int>(std::max<long>(param, 0));
            continue;
        }
        if (word == "u" && has_param) {
            flush();
            long v = param < 0 ? param + 65536 : param;
            auto unit = static_cast<char16_t>(v);
            std::string text;
            if (unit >= 0xD800 && unit < 0xDC00) {
                high_surrogate = unit;
            } else if (unit >= 0xDC00 && unit < 0xE000) {
                if (high_surrogate) append_utf8(text, 0x10000 + ((high_surrogate - 0xD800) << 10) + (unit - 0xDC00));
                high_surrogate = 0;
            } else {
                high_surrogate = 0;
                append_utf8(text, unit);
            }
            emit(text);
            fallback_left = groups.back().uc;
            continue;
        }
        if (const char* text = control_word_text(word))
            emit(text);
        else
            flush();
    }
    flush();
    return collapse_whitespace(out);
}

Result<std::string> read_rtf(std::string_view bytes) {
    std::string text = rtf_to_text(bytes);
    if (text.empty()) return err("RTF has no readable text content");
    return text;
}

// ---------------------------------------------------------------------------
// HTML

namespace {

bool is_selected(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_BODY:
        case GUMBO_TAG_P:
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
        case GUMBO_TAG_LI:
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
        case GUMBO_TAG_SPAN:
        case GUMBO_TAG_DIV:
            return true;
        default:
            return false;
    }
}

bool is_not_text(GumboTag tag) {
    return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_TEMPLATE;
}

}  // namespace

Result<std::string> read_html(std::string_view bytes) {
    std::string text = flatten_below_depth(utf8_lossy(bytes));
    std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> tree(
        gumbo_parse_with_options(&kGumboDefaultOptions, text.data(), text.size()),
        [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
    if (!tree) return err("HTML has no readable text content");
    // Every text node is taken once, in document order, when one of its
    // ancestors is a selected element and none is a script, style or
    // template. The walk keeps its own stack, so nesting depth costs no
    // call stack.
    struct Visit {
        const GumboNode* node;
        bool selected;
    };
    std::vector<Visit> stack{{tree->root, false}};
    std::string joined;
    while (!stack.empty()) {
        Visit v = stack.back();
        stack.pop_back();
        const GumboNode* node = v.node;
        switch (node->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                if (v.selected) {
                    joined.append(node->v.text.text);
                    joined.push_back(' ');
                }
                break;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: {
                const GumboElement& el = node->v.element;
                if (node->type == GUMBO_NODE_TEMPLATE || is_not_text(el.tag)) break;
                bool selected = v.selected || is_selected(el.tag);
                for (unsigned k = el.children.length; k > 0; --k)
                    stack.push_back({static_cast<const GumboNode*>(el.children.data[k - 1]), selected});
                break;
            }
            case GUMBO_NODE_DOCUMENT: {
                const GumboDocument& d = node->v.document;
                for (unsigned k = d.children.length; k > 0; --k)
                    stack.push_back({static_cast<const GumboNode*>(d.children.data[k - 1]), false});
                break;
            }
            default:
                break;
        }
    }
    std::string out = collapse_whitespace(joined);
    if (out.empty()) return err("HTML has no readable text content");
    return out;
}

// ---------------------------------------------------------------------------
// PDF

namespace {

void quiet(const std::string&, void*) {}

}  // namespace

Result<std::string> read_pdf(std::string_view bytes) {
    poppler::set_debug_error_function(quiet, nullptr);
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) return err("PDF extraction failed: the file is too large");
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (!doc) return err("PDF extraction failed: the document could not be loaded (damaged, or not a PDF)");
    if (doc->is_locked()) return err("PDF extraction failed: the document is encrypted with a password");
    std::string text;
    const int pages = doc->pages();
    for (int p = 0; p < pages; ++p) {
        std::unique_ptr<poppler::page> page(doc->create_page(p));
        if (!page) continue;
        poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        if (!text.empty()) text.push_back('\n');
        text.append(utf8.begin(), utf8.end());
    }
    if (is_all_white_space(text)) return err("PDF has no extractable text layer (may be a scanned image)");
    return std::string(trim_white_space(text));
}

}  // namespace ormalux::services::document_readers
