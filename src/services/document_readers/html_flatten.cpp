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

// One pass over the markup: text stays at any depth; tags past the depth
// become spaces. Each kind of markup is one step.
class Flattener {
public:
    Flattener(std::string_view s, size_t max_depth) : s_(s), max_depth_(max_depth) { out_.reserve(s.size()); }

    std::string run() {
        while (i_ < s_.size()) {
            size_t lt = s_.find('<', i_);
            if (lt == std::string_view::npos) lt = s_.size();
            out_.append(s_.substr(i_, lt - i_));  // text stays, at any depth
            i_ = lt;
            if (i_ >= s_.size()) break;
            std::string_view rest = s_.substr(i_);
            if (rest.starts_with("<!--")) {
                size_t close = s_.find("-->", i_ + 4);
                pass_to(close == std::string_view::npos ? s_.size() : close + 3);
            } else if (rest.starts_with("<!") || rest.starts_with("<?")) {
                pass_to(tag_end(s_, i_ + 2));
            } else if (rest.size() > 2 && rest[1] == '/' && is_ascii_letter(rest[2])) {
                end_tag();
            } else if (rest.size() > 1 && is_ascii_letter(rest[1])) {
                start_tag();
            } else {
                out_.push_back('<');  // a lone "<" is text
                ++i_;
            }
        }
        return std::move(out_);
    }

private:
    // Copies up to `end` when within the depth; past it the piece becomes a space.
    void pass_to(size_t end) {
        if (excess_ == 0)
            out_.append(s_.substr(i_, end - i_));
        else
            out_.push_back(' ');
        i_ = end;
    }

    void end_tag() {
        std::string name = tag_name(s_, i_ + 2);
        size_t end = tag_end(s_, i_ + 2);
        if (excess_ > 0) {
            --excess_;
            out_.push_back(' ');
        } else {
            // Closes up to the nearest open element of that name; one that
            // is not open closes nothing, as in the parser.
            for (size_t k = open_.size(); k > 0; --k)
                if (open_[k - 1] == name) {
                    open_.resize(k - 1);
                    break;
                }
            out_.append(s_.substr(i_, end - i_));
        }
        i_ = end;
    }

    void start_tag() {
        std::string name = tag_name(s_, i_ + 1);
        size_t end = tag_end(s_, i_ + 1);
        // A sibling of an element whose end tag may be left out closes it
        // first, so a long list of unclosed paragraphs or cells stays flat.
        if (excess_ == 0 && !open_.empty() && open_.back() == name && closes_its_sibling(name)) open_.pop_back();
        const bool deep = excess_ > 0 || open_.size() >= max_depth_;
        // "/>" closes nothing in HTML ("<div/>" opens a division), so it is
        // not looked at.
        if (is_raw_text(name)) return raw_text_element(name, end, deep);
        if (deep && name == "template") {
            size_t close = find_end_tag(s_, end, name);
            i_ = close == std::string_view::npos ? s_.size() : tag_end(s_, close + 2);
            out_.push_back(' ');
            return;
        }
        if (is_void(name)) {
            if (deep)
                out_.push_back(' ');
            else
                out_.append(s_.substr(i_, end - i_));
        } else if (deep) {
            ++excess_;
            out_.push_back(' ');
        } else {
            open_.push_back(std::move(name));
            out_.append(s_.substr(i_, end - i_));
        }
        i_ = end;
    }

    // An element whose content is text up to its end tag; `end` is past its start tag.
    void raw_text_element(const std::string& name, size_t end, bool deep) {
        size_t close = find_end_tag(s_, end, name);
        size_t content_end = close == std::string_view::npos ? s_.size() : close;
        size_t after = close == std::string_view::npos ? s_.size() : tag_end(s_, close + 2);
        if (!deep) {
            out_.append(s_.substr(i_, after - i_));
        } else if (is_dropped_whole(name)) {
            out_.push_back(' ');
        } else {
            out_.push_back(' ');
            out_.append(s_.substr(end, content_end - end));
            out_.push_back(' ');
        }
        i_ = after;
    }

    std::string_view s_;
    size_t max_depth_;
    std::string out_;
    std::vector<std::string> open_;  // the elements kept open, at most max_depth
    size_t excess_ = 0;              // elements opened past the depth, whose tags are dropped
    size_t i_ = 0;
};

}  // namespace

std::string flatten_below_depth(std::string_view s, size_t max_depth) { return Flattener(s, max_depth).run(); }

}  // namespace ormalux::services::document_readers
