/*
 * Turns RTF, HTML and PDF bytes held in memory into plain UTF-8 text. RTF goes through a
 * hand-written reader that walks the input once, keeping a stack of groups and a buffer of
 * code-page bytes; that buffer must be decoded before any other text is appended or the group
 * changes, or the output order breaks. HTML is parsed by gumbo and its tree walked with an
 * explicit stack, while PDF text comes page by page from poppler. The RTF and HTML paths end in
 * the same whitespace collapsing, so their line breaks become single spaces; PDF text is only
 * trimmed at its ends. Each reader returns an error instead of an empty text.
 */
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

// Joins the payload bits of one UTF-8 sequence; `len` must be the sequence's real length, 1 to 4,
// since nothing is checked here. The em space E2 80 83 gives (2 << 12) | (0 << 6) | 3 = U+2003.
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
    // Each turn moves at least one byte, because a length of 0 is raised to 1 below, so the loop
    // ends on ill-formed input too.
    while (p < end) {
        size_t len = utf8_sequence_length(p, end);
        bool white = len != 0 && u_isUWhiteSpace(static_cast<UChar32>(decode_at(p, len)));
        if (len == 0) len = 1;  // an ill-formed byte is never white space
        if (white) {
            gap = true;
        } else {
            // The space is written only once a further piece arrives, which drops white space at
            // both ends: "  a \n b " gives "a b".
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
    // Closes the old converter, then keeps the first name ICU can open, so 1252 is settled by
    // "windows-1252". When no name opens, conv_ stays null and decode() turns to 1252.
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
    // Appends to `out` and leaves it unchanged when no converter can be had or the conversion
    // fails. Each call starts from a reset converter, so a multi-byte character must arrive whole
    // in one call.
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
            // ICU yields UTF-16, so a surrogate pair has to become one code point before it is
            // written as UTF-8; encoding the halves separately would give ill-formed output.
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                ++i;
            }
            append_utf8(out, c);
        }
    }

private:
    // Owned here: closed by the next set() or by the destructor. Null means no converter is open.
    UConverter* conv_ = nullptr;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Destinations whose content is not document text.
bool is_skipped_destination(std::string_view word) {
    // Compared exactly, without the backslash. "fldinst" is listed but "fldrslt" is not, so a
    // field loses its instruction and keeps its displayed result.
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
    // The line breaks and tabs here only keep words apart: text() collapses white space at the
    // end, so "\cell" and "\par" both come out as one space.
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

// A control word with its optional numeric parameter ("\ansicpg1252").
struct ControlWord {
    // Points into the reader's input, so it is valid only as long as that buffer is.
    std::string_view word;
    bool has_param = false;
    long param = 0;
};

// One walk over an RTF document, as a tokenizer keeps its state: the group
// stack, the text so far, the code-page bytes not yet decoded, and what a \uN
// leaves behind (a high surrogate, fallback characters still to drop).
class RtfReader {
public:
    explicit RtfReader(std::string_view in) : in_(in) {
        out_.reserve(in.size() / 2);
        code_page_.set(1252);
    }

    // Each helper moves i_ past what it consumed. The last flush() is needed because a document
    // may end while code-page bytes are still waiting. To be called once, since i_ is not set
    // back.
    std::string text() {
        while (i_ < in_.size()) {
            char c = in_[i_++];
            switch (c) {
                case '{':
                    open_group();
                    break;
                case '}':
                    close_group();
                    break;
                case '\r':
                case '\n':  // line breaks of the file are not text
                    break;
                case '\\':
                    control();
                    break;
                default:
                    plain_byte(c);
            }
        }
        flush();
        return collapse_whitespace(out_);
    }

private:
    struct Group {
        bool skip = false;
        int uc = 1;  // fallback characters after \uN
    };

    void open_group() {
        // The waiting bytes belong to the outer group, so they are decoded or dropped under its
        // skip flag before the stack changes.
        flush();
        // Fallback text does not reach across a brace; without this reset the count would eat real
        // characters of the next group.
        fallback_left_ = 0;
        groups_.push_back(groups_.back());
        star_ = false;
    }
    void close_group() {
        flush();
        fallback_left_ = 0;
        // The outermost entry stays even when the file has too many closing braces, so
        // groups_.back() is always valid.
        if (groups_.size() > 1) groups_.pop_back();
        star_ = false;
    }
    void plain_byte(char c) {
        if (drop_fallback()) return;
        auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 wait in the buffer so that a multi-byte character is decoded in one
        // piece. Of the control characters below 0x20 only the tab is kept.
        if (u >= 0x80)
            code_bytes_.push_back(c);
        else if (u >= 0x20 || c == '\t')
            emit(std::string_view(&c, 1));
    }
    // After a backslash: a hexadecimal escape, a control symbol or a word.
    void control() {
        if (i_ >= in_.size()) return;
        char c = in_[i_];
        if (c == '\'')
            hex_escape();
        else if (!is_ascii_letter(c))
            control_symbol(c);
        else
            apply(read_word());
    }
    // Here i_ stands on the apostrophe, with the two digits after it. "\'e9" gives 14 * 16 + 9 =
    // 233, which is "é" in code page 1252.
    void hex_escape() {
        const size_t n = in_.size();
        int hi = i_ + 1 < n ? hex_digit_value(in_[i_ + 1]) : -1;
        int lo = i_ + 2 < n ? hex_digit_value(in_[i_ + 2]) : -1;
        // Moves on by three even when the escape is cut short, so i_ can pass the end of the
        // input.
        i_ += 3;
        // A malformed escape returns before drop_fallback() is reached, so it does not use up a
        // fallback character.
        if (hi < 0 || lo < 0 || drop_fallback()) return;
        code_bytes_.push_back(static_cast<char>(hi * 16 + lo));
    }
    void control_symbol(char c);
    ControlWord read_word();
    void apply(const ControlWord& w);
    void unicode(long param);

    // Decodes the waiting bytes under the current group's skip flag and the current code page, so
    // it has to run before either of them changes. In a skipped group the bytes are thrown away.
    void flush() {
        if (code_bytes_.empty()) return;
        if (!groups_.back().skip) code_page_.decode(code_bytes_, out_);
        code_bytes_.clear();
    }
    void emit(std::string_view text) {
        // Bytes read earlier must reach the output before this text does.
        flush();
        if (!groups_.back().skip) out_.append(text);
    }
    // A character of the fallback text after \uN is dropped; true when it was.
    bool drop_fallback() {
        if (fallback_left_ == 0) return false;
        --fallback_left_;
        return true;
    }

    std::string_view in_;
    // May lie beyond the end after a cut-off escape or a large "\bin" count, so it is compared
    // with the size before each read.
    size_t i_ = 0;
    std::vector<Group> groups_{Group{}};
    std::string out_;
    std::string code_bytes_;  // \'xx and raw 8-bit bytes not yet decoded
    CodePage code_page_;
    char16_t high_surrogate_ = 0;
    int fallback_left_ = 0;  // characters still to drop after a \uN
    bool star_ = false;      // "\*" seen: the next destination is ignorable
};

void RtfReader::control_symbol(char c) {
    ++i_;
    // Handled ahead of the fallback check, so "\*" does not count as a fallback character.
    if (c == '*') {
        star_ = true;
        return;
    }
    if (drop_fallback()) return;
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
            // A no-break space has the White_Space property, so the final collapsing turns it into
            // an ordinary space.
            emit("\u00A0");
            break;
        case '_':
            emit("\u2011");
            break;
        // A backslash before a line break acts as a paragraph end. For "\r\n" only the "\r" is
        // taken here, and text() ignores the "\n".
        case '\r':
        case '\n':
            emit("\n");
            break;
        default:
            break;  // \- (optional hyphen), \: and the like
    }
}

// The letters (at most 32), an optional signed parameter of which the first
// ten digits count, and the one space that ends the word.
ControlWord RtfReader::read_word() {
    const size_t n = in_.size();
    ControlWord w;
    size_t start = i_;
    while (i_ < n && is_ascii_letter(in_[i_]) && i_ - start < 32) ++i_;
    w.word = in_.substr(start, i_ - start);
    bool negative = false;
    // The minus sign belongs to the word only when a digit follows; in "\par-x" the hyphen stays
    // in the input as text.
    if (i_ < n && in_[i_] == '-' && i_ + 1 < n && is_digit(in_[i_ + 1])) {
        negative = true;
        ++i_;
    }
    size_t digits = 0;
    while (i_ < n && is_digit(in_[i_])) {
        // Later digits are consumed but not counted, which bounds the value and keeps them out of
        // the text.
        if (digits < 10) w.param = w.param * 10 + (in_[i_] - '0');
        ++digits;
        ++i_;
        w.has_param = true;
    }
    if (negative) w.param = -w.param;
    // Only one space is the delimiter; a second one is text.
    if (i_ < n && in_[i_] == ' ') ++i_;
    return w;
}

void RtfReader::apply(const ControlWord& w) {
    // Tested first, even while fallback is pending, because the raw bytes may contain braces and
    // backslashes that must not be parsed. i_ already stands on the first data byte, as
    // read_word() took the delimiter.
    if (w.word == "bin" && w.has_param) {  // raw binary data follows
        flush();
        i_ += static_cast<size_t>(std::max<long>(w.param, 0));
        return;
    }
    if (fallback_left_ > 0 && w.word != "u") {
        --fallback_left_;
        return;
    }
    // Marks the current group; groups opened inside it copy the flag. The flush comes first so
    // that bytes read before this word keep their place in the text.
    if (star_ || is_skipped_destination(w.word)) {
        flush();
        groups_.back().skip = true;
        star_ = false;
        return;
    }
    if (w.word == "ansicpg" && w.has_param) {
        // Bytes already collected were written under the previous code page.
        flush();
        code_page_.set(w.param == 65001 ? 65001 : static_cast<int>(w.param));
        return;
    }
    if (w.word == "uc" && w.has_param) {
        groups_.back().uc = static_cast<int>(std::max<long>(w.param, 0));
        return;
    }
    if (w.word == "u" && w.has_param) return unicode(w.param);
    // A word without text, such as a formatting switch, still ends the run of waiting bytes.
    if (const char* text = control_word_text(w.word))
        emit(text);
    else
        flush();
}

// \uN: a UTF-16 unit (negative N counts from 65536), a surrogate pair joined;
// the group's \ucN fallback characters after it are dropped.
void RtfReader::unicode(long param) {
    flush();
    long v = param < 0 ? param + 65536 : param;
    auto unit = static_cast<char16_t>(v);
    std::string text;
    if (unit >= 0xD800 && unit < 0xDC00) {
        high_surrogate_ = unit;
    } else if (unit >= 0xDC00 && unit < 0xE000) {
        if (high_surrogate_) append_utf8(text, 0x10000 + ((high_surrogate_ - 0xD800) << 10) + (unit - 0xDC00));
        high_surrogate_ = 0;
    } else {
        high_surrogate_ = 0;
        append_utf8(text, unit);
    }
    emit(text);
    fallback_left_ = groups_.back().uc;
}

}  // namespace

std::string rtf_to_text(std::string_view in) { return RtfReader(in).text(); }

Result<std::string> read_rtf(std::string_view bytes) {
    std::string text = rtf_to_text(bytes);
    // The text is already collapsed, so a document holding only white space is empty here as well.
    if (text.empty()) return err("RTF has no readable text content");
    return text;
}

// ---------------------------------------------------------------------------
// HTML

namespace {

// Selection is inherited during the walk, so a link inside a paragraph is read although its tag is
// not listed.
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
    // Gumbo's tree keeps pointers into this buffer, so it is declared before the tree and
    // destroyed after it.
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
                    // Keeps neighbouring elements apart: two cells holding 1 and 2 give "1 2", not
                    // "12". Surplus spaces go in the collapsing below.
                    joined.push_back(' ');
                }
                break;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: {
                const GumboElement& el = node->v.element;
                // Leaving here without pushing the children drops the whole subtree.
                if (node->type == GUMBO_NODE_TEMPLATE || is_not_text(el.tag)) break;
                bool selected = v.selected || is_selected(el.tag);
                // Pushed last to first, so that the first child is popped first and document order
                // holds.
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

// Swallows poppler's diagnostics, which would otherwise go to its default output.
void quiet(const std::string&, void*) {}

}  // namespace

Result<std::string> read_pdf(std::string_view bytes) {
    poppler::set_debug_error_function(quiet, nullptr);
    // Poppler takes the length as an int, so a larger size could not be passed on intact.
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) return err("PDF extraction failed: the file is too large");
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (!doc) return err("PDF extraction failed: the document could not be loaded (damaged, or not a PDF)");
    if (doc->is_locked()) return err("PDF extraction failed: the document is encrypted with a password");
    std::string text;
    const int pages = doc->pages();
    for (int p = 0; p < pages; ++p) {
        std::unique_ptr<poppler::page> page(doc->create_page(p));
        // A page that cannot be created is passed over, and the others are still read.
        if (!page) continue;
        // An empty rectangle asks poppler for the whole page.
        poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        if (!text.empty()) text.push_back('\n');
        text.append(utf8.begin(), utf8.end());
    }
    if (is_all_white_space(text)) return err("PDF has no extractable text layer (may be a scanned image)");
    return std::string(trim_white_space(text));
}

}  // namespace ormalux::services::document_readers
