#include "services/document_readers/html_flatten.h"

#include <vector>

#include "util/text.h"

namespace ormalux::services::document_readers {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    for (auto n : names)
        if (n == name) return true;
    return false;
}

bool is_void(std::string_view name) {
    return one_of(name, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img", "input",
                         "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

bool closes_its_sibling(std::string_view name) {
    return one_of(name, {"p", "li", "dt", "dd", "tr", "td", "th", "option"});
}

// Elements whose content the tokenizer takes as text up to their end tag.
bool is_raw_text(std::string_view name) {
    return one_of(name, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "noscript"});
}

// Elements whose text is never taken: past the depth they go whole.
bool is_dropped_whole(std::string_view name) { return one_of(name, {"script", "style", "template"}); }

// The position after the first `</name` (any letter case) at or after `from`,
// or npos.
size_t find_end_tag(std::string_view s, size_t from, std::string_view name) {
    for (size_t at = s.find("</", from); at != std::string_view::npos; at = s.find("</", at + 2)) {
        if (at + 2 + name.size() > s.size()) return std::string_view::npos;
        bool same = true;
        for (size_t k = 0; k < name.size() && same; ++k) same = lower(s[at + 2 + k]) == name[k];
        if (same) return at;
    }
    return std::string_view::npos;
}

// The position just after the '>' that ends the tag opened at `from`, quoted
// attribute values skipped; the end of the text when there is none.
size_t tag_end(std::string_view s, size_t from) {
    char quote = 0;
    for (size_t i = from; i < s.size(); ++i) {
        char c = s[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return s.size();
}

// The lower-cased tag name starting at `from`.
std::string tag_name(std::string_view s, size_t from) {
    std::string name;
    for (size_t i = from; i < s.size(); ++i) {
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/' || c == '>') break;
        name.push_back(lower(c));
    }
    return name;
}

}  // namespace

std::string flatten_below_depth(std::string_view s, size_t max_depth) {
    std::string out;
    out.reserve(s.size());
    std::vector<std::string> open;  // the elements kept open, at most max_depth
    size_t excess = 0;              // elements opened past the depth, whose tags are dropped
    size_t i = 0;
    // Copies [from, to) when within the depth; past it the piece becomes a space.
    auto pass = [&](size_t from, size_t to) {
        if (excess == 0)
            out.append(s.substr(from, to - from));
        else
            out.push_back(' ');
    };
    while (i < s.size()) {
        size_t lt = s.find('<', i);
        if (lt == std::string_view::npos) lt = s.size();
        out.append(s.substr(i, lt - i));  // text stays, at any depth
        i = lt;
        if (i >= s.size()) break;
        std::string_view rest = s.substr(i);
        if (rest.starts_with("<!--")) {
            size_t close = s.find("-->", i + 4);
            size_t end = close == std::string_view::npos ? s.size() : close + 3;
            pass(i, end);
            i = end;
        } else if (rest.starts_with("<!") || rest.starts_with("<?")) {
            size_t end = tag_end(s, i + 2);
            pass(i, end);
            i = end;
        } else if (rest.size() > 2 && rest[1] == '/' && is_ascii_letter(rest[2])) {
            std::string name = tag_name(s, i + 2);
            size_t end = tag_end(s, i + 2);
            if (excess > 0) {
                --excess;
                out.push_back(' ');
            } else {
                // Closes up to the nearest open element of that name; one that
                // is not open closes nothing, as in the parser.
                for (size_t k = open.size(); k > 0; --k)
                    if (open[k - 1] == name) {
                        open.resize(k - 1);
                        break;
                    }
                out.append(s.substr(i, end - i));
            }
            i = end;
        } else if (rest.size() > 1 && is_ascii_letter(rest[1])) {
            std::string name = tag_name(s, i + 1);
            size_t end = tag_end(s, i + 1);
            // A sibling of an element whose end tag may be left out closes it
            // first, so a long list of unclosed paragraphs or cells stays flat.
            if (excess == 0 && !open.empty() && open.back() == name && closes_its_sibling(name)) open.pop_back();
            const bool deep = excess > 0 || open.size() >= max_depth;
            // "/>" closes nothing in HTML ("<div/>" opens a division), so it is
            // not looked at.
            if (is_raw_text(name)) {
                size_t close = find_end_tag(s, end, name);
                size_t content_end = close == std::string_view::npos ? s.size() : close;
                size_t after = close == std::string_view::npos ? s.size() : tag_end(s, close + 2);
                if (!deep) {
                    out.append(s.substr(i, after - i));
                } else if (is_dropped_whole(name)) {
                    out.push_back(' ');
                } else {
                    out.push_back(' ');
                    out.append(s.substr(end, content_end - end));
                    out.push_back(' ');
                }
                i = after;
                continue;
            }
            if (deep && name == "template") {
                size_t close = find_end_tag(s, end, name);
                i = close == std::string_view::npos ? s.size() : tag_end(s, close + 2);
                out.push_back(' ');
                continue;
            }
            if (is_void(name)) {
                if (deep)
                    out.push_back(' ');
                else
                    out.append(s.substr(i, end - i));
            } else if (deep) {
                ++excess;
                out.push_back(' ');
            } else {
                open.push_back(std::move(name));
                out.append(s.substr(i, end - i));
            }
            i = end;
        } else {
            out.push_back('<');  // a lone "<" is text
            ++i;
        }
    }
    return out;
}

}  // namespace ormalux::services::document_readers
