#pragma once
// Decoder of a text/event-stream body (server-sent events): bytes go in in
// whatever pieces the network delivers, completed events come out first in,
// first out. Only what the chat streams use is kept: the event name and the
// data lines. Ids, retry times and comments are read and dropped; nothing is
// ever made of an unterminated line or an event that no empty line closed.
//
//   SseDecoder decoder;
//   sse_decoder_push(decoder, piece);
//   while (const SseEvent* event = sse_decoder_next_event(decoder)) handle(*event);
//   if (decoder.over_limit()) fail("...");
//
// A stream's events come one after another for as long as it runs, so the
// decoder keeps its buffers and the events' own from one event to the next
// instead of making new ones for each. An event whose lines all arrived in
// one push is handed out as views into that push's bytes; only what has to
// outlive them (a line cut between two pushes, an event that spans them, the
// data of several lines joined, a line whose bad bytes were replaced) is
// copied.
//
// A peer that never ends a line (or an event) cannot make the decoder grow
// without bound: past the limits it stops decoding and says so through
// over_limit(); the stream that owns it then gives up.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ormalux::services::external_http {

struct SseEvent {
    std::optional<std::string_view> event;  // the last "event" line's value; none without one
    std::string_view data;                  // the "data" values joined with "\n"
    bool operator==(const SseEvent&) const = default;
};

class SseDecoder {
public:
    // Caps of one line's bytes and of one event's data bytes.
    static constexpr size_t kDefaultMaxLineBytes = 8 * 1024 * 1024;
    static constexpr size_t kDefaultMaxEventBytes = 8 * 1024 * 1024;

    SseDecoder() : SseDecoder(kDefaultMaxLineBytes, kDefaultMaxEventBytes) {}
    SseDecoder(size_t max_line_bytes, size_t max_event_bytes);

    // True once a line or an event outgrew its cap; from then on pushes are
    // ignored (the events completed before stay available).
    bool over_limit() const { return over_limit_; }
    size_t max_line_bytes() const { return max_line_; }
    size_t max_event_bytes() const { return max_event_; }

    // Appends the bytes, decodes every line now complete, and returns how
    // many events this call completed.
    friend size_t sse_decoder_push(SseDecoder& d, std::string_view bytes);
    // The oldest completed event not yet taken, or none; it stays valid
    // until the next push, and no longer than the bytes of the push that
    // completed it.
    friend const SseEvent* sse_decoder_next_event(SseDecoder& d);

private:
    // A value read from a line: a view into the bytes being pushed, or the
    // decoder's own copy once it must outlive them.
    struct Value {
        std::string_view view;
        std::string own;  // from own_from on, when owned
        size_t own_from = 0;
        bool owned = false;
        std::string_view text() const {
            return owned ? std::string_view(own.data() + own_from, own.size() - own_from) : view;
        }
        void set(std::string_view v, bool keep) {
            owned = keep;
            if (keep) {
                own.assign(v);
                own_from = 0;
            } else {
                view = v;
            }
        }
        // Holds `v`, the end of `holder`, by taking holder's bytes; holder
        // gets this value's room in their place.
        void adopt(std::string& holder, std::string_view v) {
            own_from = static_cast<size_t>(v.data() - holder.data());
            own.swap(holder);
            owned = true;
        }
        void keep() {
            if (!owned) set(view, true);
        }
        // Takes `from`'s value, and gives it this one's room.
        void take(Value& from) {
            owned = from.owned;
            if (owned) {
                own.swap(from.own);
                own_from = from.own_from;
            } else {
                view = from.view;
            }
        }
    };
    struct Slot {
        Value data, name;
        bool named = false;
        SseEvent event;  // its views, set when the event is handed out
    };

    // Decodes the complete lines of `text` from `start` on, moving `start`
    // past each; `non_ascii_` ends up telling the remainder's bytes.
    size_t decode_lines(std::string_view text, size_t& start);
    // `non_ascii`: the line holds a byte of 0x80 or above. `holder`: the
    // decoder's own string that holds the line, whose bytes an event's data
    // may take instead of copying them (leaving it other room); none for a
    // line in the bytes being pushed, which the event may view.
    size_t handle_line(std::string_view raw, bool non_ascii, std::string* holder);
    // The empty line: the pending event, if it has data, is complete.
    size_t complete_event();
    // A line of a field; `holder` as for handle_line, a string the line ends.
    void read_field(std::string_view line, std::string* holder);

    size_t max_line_;
    size_t max_event_;
    std::string buffer_;       // the unterminated line
    bool non_ascii_ = false;   // whether any of its bytes is 0x80 or above
    bool pending_cr_ = false;  // the last terminator was a CR that ended the buffer
    bool has_data_ = false;
    Value data_;  // the pending data lines, joined
    Value name_;  // the pending event name, when has_name_
    bool has_name_ = false;
    // Completed events are events_[taken_, completed_); the slots keep their
    // strings' room for the events after them.
    std::vector<Slot> events_;
    size_t completed_ = 0;
    size_t taken_ = 0;
    bool over_limit_ = false;
};

size_t sse_decoder_push(SseDecoder& d, std::string_view bytes);
const SseEvent* sse_decoder_next_event(SseDecoder& d);

}  // namespace ormalux::services::external_http
