#include "services/external_http/sse_decoder.h"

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
        const char* found = byte_scan::find_line_break(bytes.data(), end, d.non_ascii_);
        if (found == end) {
            d.buffer_.append(bytes);
            d.scanned_ = d.buffer_.size();
            if (d.scanned_ > d.max_line_) d.over_limit_ = true;
            return 0;
        }
        size_t through = static_cast<size_t>(found - bytes.data()) + 1;
        if (*found == '\r' && through < bytes.size() && bytes[through] == '\n') ++through;
        d.scanned_ = d.buffer_.size() + static_cast<size_t>(found - bytes.data());
        d.buffer_.append(bytes.substr(0, through));
        size_t start = 0;
        added = d.decode_lines(d.buffer_, start);
        d.buffer_.clear();
        bytes.remove_prefix(through);
        if (d.over_limit_ || bytes.empty()) return added;
    }
    size_t start = 0;
    added += d.decode_lines(bytes, start);
    if (!d.over_limit_) d.buffer_.assign(bytes.substr(start));
    return added;
}

const SseEvent* sse_decoder_next_event(SseDecoder& d) {
    if (d.taken_ == d.completed_) return nullptr;
    return &d.events_[d.taken_++];
}

size_t SseDecoder::decode_lines(std::string_view text, size_t& start) {
    size_t added = 0;
    const char* base = text.data();
    const size_t end = text.size();
    for (;;) {
        const char* found = byte_scan::find_line_break(base + start + scanned_, base + end, non_ascii_);
        const size_t i = static_cast<size_t>(found - base);
        if (i == end) {
            scanned_ = end - start;
            if (scanned_ > max_line_) over_limit_ = true;
            break;
        }
        size_t next = i + 1;
        if (base[i] == '\r') {
            if (next < end) {
                if (base[next] == '\n') ++next;
            } else {
                pending_cr_ = true;
            }
        }
        if (i - start > max_line_) {
            over_limit_ = true;
            break;
        }
        added += handle_line(std::string_view(base + start, i - start), non_ascii_);
        start = next;
        scanned_ = 0;
        non_ascii_ = false;
        if (over_limit_) break;
    }
    return added;
}

size_t SseDecoder::handle_line(std::string_view raw, bool non_ascii) {
    if (raw.empty()) {
        const bool named = has_name_;
        has_name_ = false;
        if (!has_data_) return 0;
        if (completed_ == events_.size()) events_.emplace_back();
        SseEvent& slot = events_[completed_++];
        // The slot's old room becomes the next event's.
        slot.data.swap(data_);
        if (!named)
            slot.event.reset();
        else if (slot.event)
            slot.event->assign(name_);
        else
            slot.event.emplace(name_);
        data_.clear();
        has_data_ = false;
        return 1;
    }
    // Lines are cut on bytes first, so a character split across two pushes
    // is decoded whole.
    std::string decoded;
    std::string_view line = raw;
    if (non_ascii && !is_valid_utf8(raw)) {
        decoded = utf8_lossy(raw);
        line = decoded;
    }
    if (line.front() == ':') return 0;  // a comment
    size_t colon = line.find(':');
    std::string_view field = line.substr(0, colon);
    std::string_view value;
    if (colon != std::string_view::npos) {
        value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    }
    if (field == "data") {
        if (has_data_) data_ += '\n';
        data_.append(value);
        has_data_ = true;
        if (data_.size() > max_event_) over_limit_ = true;
    } else if (field == "event") {
        name_.assign(value);
        has_name_ = true;
    }
    return 0;
}

}  // namespace ormalux::services::external_http
