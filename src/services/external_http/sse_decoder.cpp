#include "services/external_http/sse_decoder.h"

#include <bit>
#include <cstring>

#include "util/byte_scan.h"
#include "util/utf8.h"

namespace ormalux::services::external_http {

SseDecoder::SseDecoder(size_t max_line_bytes, size_t max_event_bytes)
    : max_line_(max_line_bytes), max_event_(max_event_bytes) {
    buffer_.reserve(4096);
}

size_t sse_decoder_push(SseDecoder& d, std::string_view bytes) {
    if (d.taken_ == d.completed_) d.taken_ = d.completed_ = 0;
    if (d.over_limit_ || bytes.empty()) return 0;
    if (d.pending_cr_) {
        d.pending_cr_ = false;
        // The LF that completes a CR LF pair whose CR already ended a line.
        if (bytes.front() == '\n') bytes.remove_prefix(1);
    }
    size_t added = 0;
    if (!d.buffer_.empty()) {
        // Only the rest of the waiting line joins it in the buffer; the lines
        // after it are decoded where the bytes are.
        const char* end = bytes.data() + bytes.size();
        const char* found = byte_scan::find_line_break(
            byte_scan::skip_runs_without_break(bytes.data(), end, d.non_ascii_), end, d.non_ascii_);
        d.buffer_.append(bytes.data(), found);
        if (d.buffer_.size() > d.max_line_) d.over_limit_ = true;
        if (found == end || d.over_limit_) return 0;
        size_t through = static_cast<size_t>(found - bytes.data()) + 1;
        if (*found == '\r') {
            if (through == bytes.size())
                d.pending_cr_ = true;
            else if (bytes[through] == '\n')
                ++through;
        }
        added = d.handle_line(d.buffer_, d.non_ascii_, &d.buffer_);
        d.buffer_.clear();
        d.non_ascii_ = false;
        bytes.remove_prefix(through);
    }
    if (!d.over_limit_ && !bytes.empty()) {
        size_t start = 0;
        added += d.decode_lines(bytes, start);
        if (!d.over_limit_) d.buffer_.assign(bytes.substr(start));
    }
    // What the event still waiting holds must outlive these bytes.
    if (d.has_data_) d.data_.keep();
    if (d.has_name_) d.name_.keep();
    return added;
}

const SseEvent* sse_decoder_next_event(SseDecoder& d) {
    if (d.taken_ == d.completed_) return nullptr;
    SseDecoder::Slot& slot = d.events_[d.taken_++];
    slot.event.data = slot.data.text();
    if (slot.named)
        slot.event.event = slot.name.text();
    else
        slot.event.event.reset();
    return &slot.event;
}

size_t SseDecoder::decode_lines(std::string_view text, size_t& start) {
    using byte_scan::kRun;
    size_t added = 0;
    const char* base = text.data();
    const size_t end = text.size();
    size_t line = start;   // where the current line starts
    bool high = false;     // a byte of it before the current run is 0x80 or above
    char tail[kRun] = {};  // the last, short run, padded with bytes that stop nothing
    for (size_t at = start; at < end; at += kRun) {
        const char* run = base + at;
        if (end - at < kRun) {
            std::memcpy(tail, run, end - at);
            run = tail;
        }
        auto [breaks, highs] = byte_scan::line_masks(run);
        const bool any_break = breaks != 0;
        for (; breaks; breaks &= breaks - 1) {
            const auto bit = static_cast<unsigned>(std::countr_zero(breaks));
            const size_t i = at + bit;
            if (i < line) continue;  // the LF of a CR LF pair
            const unsigned from = line > at ? static_cast<unsigned>(line - at) : 0;
            const uint64_t before_break = (uint64_t{1} << bit) - 1, after_start = ~uint64_t{0} << from;
            const bool line_high = high || (highs & before_break & after_start) != 0;
            size_t next = i + 1;
            if (base[i] == '\r') {
                if (next == end)
                    pending_cr_ = true;
                else if (base[next] == '\n')
                    ++next;
            }
            if (i - line > max_line_) {
                over_limit_ = true;
                break;
            }
            added += handle_line(std::string_view(base + line, i - line), line_high, nullptr);
            line = next;
            high = false;
            if (over_limit_) break;
        }
        if (over_limit_) break;
        // The rest of the run belongs to the line still open.
        if (line < at + kRun) high = high || (highs >> (line > at ? line - at : 0)) != 0;
        // A long line's runs after this one are passed over faster, up to
        // the first that may end it.
        if (!any_break && end - at > kRun)
            at = static_cast<size_t>(byte_scan::skip_runs_without_break(base + at + kRun, base + end, high) - base) -
                 kRun;
    }
    start = line;
    non_ascii_ = high;
    if (!over_limit_ && end - line > max_line_) over_limit_ = true;
    return added;
}

namespace {

// The value of a line whose field is `field`, without the one blank that
// may follow the colon; none for a line of any other field. The field's
// length is known where it is compared, so that the compare is a load.
template <size_t N>
std::optional<std::string_view> value_of(std::string_view line, const char (&field)[N]) {
    constexpr size_t n = N - 1;
    if (line.size() < n || std::memcmp(line.data(), field, n) != 0) return std::nullopt;
    if (line.size() == n) return std::string_view(line.data() + n, 0);  // empty, where the line ends
    if (line[n] != ':') return std::nullopt;
    size_t from = n + 1;
    if (from < line.size() && line[from] == ' ') ++from;
    return std::string_view(line.data() + from, line.size() - from);
}

}  // namespace

size_t SseDecoder::handle_line(std::string_view raw, bool non_ascii, std::string* holder) {
    if (raw.empty()) return complete_event();
    // Lines are cut on bytes first, so a character split across two pushes
    // is decoded whole.
    if (non_ascii && !is_valid_utf8(raw)) {
        std::string decoded = utf8_lossy(raw);
        read_field(decoded, &decoded);
    } else {
        read_field(raw, holder);
    }
    return 0;
}

size_t SseDecoder::complete_event() {
    const bool named = has_name_;
    has_name_ = false;
    if (!has_data_) return 0;
    if (completed_ == events_.size()) events_.emplace_back();
    Slot& slot = events_[completed_++];
    // The slot's old room becomes the next event's.
    slot.data.take(data_);
    slot.named = named;
    if (named) slot.name.take(name_);
    has_data_ = false;
    return 1;
}

// Comments, ids, retries and unknown fields are dropped.
void SseDecoder::read_field(std::string_view line, std::string* holder) {
    if (auto value = value_of(line, "data")) {
        if (!has_data_) {
            if (holder)
                data_.adopt(*holder, *value);
            else
                data_.set(*value, false);
            has_data_ = true;
        } else {
            data_.keep();
            data_.own += '\n';
            data_.own.append(*value);
        }
        if (data_.text().size() > max_event_) over_limit_ = true;
    } else if (auto name = value_of(line, "event")) {
        name_.set(*name, holder != nullptr);
        has_name_ = true;
    }
}

}  // namespace ormalux::services::external_http
