#include "services/privacy_filter/key_blocks.h"

#include <algorithm>

#include "services/privacy_filter/regex.h"

namespace ormalux::services::privacy_filter {
namespace {

// Any armour marker; its label is judged apart (private_key_label). No
// label length may let a key's body leave, and with no hyphen in the label's
// class a long run of capitals is searched in linear time.
const Regex& marker() {
    static const Regex re = Regex::built_in(R"re(-----(BEGIN|END) ([A-Z ]+)-----)re", "key marker");
    return re;
}

// One or more capitals or blanks, then the two words of a private key.
bool private_key_label(std::string_view label) {
    constexpr std::string_view kWords = "PRIVATE KEY";
    return label.size() > kWords.size() && label.substr(label.size() - kWords.size()) == kWords;
}

bool base64_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

bool hex_byte(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

struct Line {
    size_t start, end;  // without the line feed (and a carriage return before it)
    bool body = false;  // base64 characters only
    bool full = false;  // as long as a key line, and not a hexadecimal digest
};

std::vector<Line> lines_of(std::string_view text) {
    std::vector<Line> lines;
    for (size_t at = 0; at <= text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        Line l{at, nl};
        if (l.end > l.start && text[l.end - 1] == '\r') --l.end;
        const std::string_view s = text.substr(l.start, l.end - l.start);
        l.body = !s.empty() && std::all_of(s.begin(), s.end(), base64_byte);
        l.full = l.body && s.size() >= 60 && s.size() <= 80 && !std::all_of(s.begin(), s.end(), hex_byte);
        lines.push_back(l);
        at = nl + 1;
    }
    return lines;
}

// Two or more full lines in a row, with one shorter body line on each side
// (the line a cut or the block's end shortened).
void add_key_line_runs(std::string_view text, std::vector<KeyBlock>& blocks) {
    const std::vector<Line> lines = lines_of(text);
    for (size_t i = 0; i < lines.size();) {
        size_t j = i;
        while (j < lines.size() && lines[j].full) ++j;
        if (j - i < 2) {
            i = std::max(j, i + 1);
            continue;
        }
        const size_t first = i > 0 && lines[i - 1].body ? i - 1 : i;
        const size_t last = j < lines.size() && lines[j].body ? j : j - 1;
        blocks.push_back({lines[first].start, lines[last].end});
        i = last + 1;
    }
}

// Where the run of key lines next to a marker ends: after the marker's line
// going forward, before it going back.
size_t key_lines_after(std::string_view text, size_t at) {
    size_t end = text.find('\n', at);
    while (end != std::string_view::npos) {
        const size_t next = text.find('\n', end + 1);
        const std::string_view line =
            text.substr(end + 1, (next == std::string_view::npos ? text.size() : next) - end - 1);
        if (line.empty() || !std::all_of(line.begin(), line.end(), [](char c) { return base64_byte(c) || c == '\r'; }))
            break;
        end = next;
    }
    return end == std::string_view::npos ? text.size() : end;
}

size_t key_lines_before(std::string_view text, size_t at) {
    size_t start = text.rfind('\n', at == 0 ? 0 : at - 1);
    if (start == std::string_view::npos) return 0;
    while (start > 0) {
        const size_t prev = text.rfind('\n', start - 1);
        const size_t from = prev == std::string_view::npos ? 0 : prev + 1;
        const std::string_view line = text.substr(from, start - from);
        if (line.empty() || !std::all_of(line.begin(), line.end(), [](char c) { return base64_byte(c) || c == '\r'; }))
            break;
        start = prev == std::string_view::npos ? 0 : prev;
        if (prev == std::string_view::npos) return 0;
    }
    return start + 1;
}

// A PEM header inside a block ("Proc-Type: 4,ENCRYPTED", "DEK-Info: …").
bool pem_header(std::string_view line) {
    const size_t colon = line.find(": ");
    return colon != std::string_view::npos && colon > 0 &&
           std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-'; });
}

// Whether [from, to) holds key lines alone (with blank lines and PEM
// headers): a BEGIN and an END with other text between them, as when a
// request quotes two passages of one block, are two blocks, each with its
// own key lines.
bool key_lines_only(std::string_view text, size_t from, size_t to) {
    for (size_t at = from; at < to;) {
        size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos || nl > to) nl = to;
        const std::string_view line = text.substr(at, nl - at);
        if (!pem_header(line) &&
            !std::all_of(line.begin(), line.end(), [](char c) { return base64_byte(c) || c == '\r'; }))
            return false;
        at = nl + 1;
    }
    return true;
}

}  // namespace

Result<std::vector<KeyBlock>> find_key_blocks(std::string_view text, bool passage) {
    std::vector<KeyBlock> blocks;
    std::vector<GroupSpan> g;
    size_t open = 0, open_end = 0, covered = 0;
    bool is_open = false;
    for (size_t from = 0; from < text.size();) {
        ORMA_ASSIGN_OR_RETURN(bool hit, marker().find(text, from, g));
        if (!hit) break;
        if (!private_key_label(text.substr(g[2].start, g[2].end - g[2].start))) {
            from = g[0].end - 5;  // its closing hyphens may open the next marker
            continue;
        }
        const bool begin = g[1].end - g[1].start == 5;
        if (begin && !is_open) {
            open = g[0].start;
            open_end = g[0].end;
            is_open = true;
        } else if (!begin) {
            if (is_open && !passage && !key_lines_only(text, open_end, g[0].start)) {
                blocks.push_back({open, key_lines_after(text, open)});
                covered = blocks.back().end;
                is_open = false;
            }
            const size_t start = is_open   ? open
                                 : passage ? covered
                                           : std::max(covered, key_lines_before(text, g[0].start));
            blocks.push_back({start, g[0].end});
            covered = g[0].end;
            is_open = false;
        }
        from = g[0].end;
    }
    if (is_open) blocks.push_back({open, passage ? text.size() : key_lines_after(text, open)});
    add_key_line_runs(text, blocks);
    std::sort(blocks.begin(), blocks.end(), [](const KeyBlock& a, const KeyBlock& b) { return a.start < b.start; });
    std::vector<KeyBlock> merged;
    for (const KeyBlock& b : blocks) {
        if (!merged.empty() && b.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, b.end);
        else
            merged.push_back(b);
    }
    return merged;
}

}  // namespace ormalux::services::privacy_filter
