// libFuzzer target for the event-stream decoder: any bytes, pushed in any
// pieces, must decode without a crash or undefined behaviour, into the same
// events as when pushed whole (how the network splits a body never changes
// what the page sees), each event's data well-formed UTF-8, and never past
// the caps.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/external_http/sse_decoder.h"
#include "util/utf8.h"

namespace {

using ormalux::services::external_http::SseDecoder;
using ormalux::services::external_http::SseEvent;

constexpr size_t kLine = 512, kEvent = 1024;

// An event with its own copies of the decoder's views, which last only
// until the next push.
struct Event {
    std::optional<std::string> event;
    std::string data;
    bool operator==(const Event&) const = default;
};

std::vector<Event> drain(SseDecoder& d) {
    std::vector<Event> out;
    while (const SseEvent* e = sse_decoder_next_event(d))
        out.push_back(Event{e->event ? std::optional<std::string>(*e->event) : std::nullopt, std::string(e->data)});
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte seeds the piece sizes; the rest is the body.
    unsigned seed = data[0];
    std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

    SseDecoder whole(kLine, kEvent);
    size_t counted = sse_decoder_push(whole, body);
    std::vector<Event> expected = drain(whole);
    if (counted != expected.size()) std::abort();

    SseDecoder pieces(kLine, kEvent);
    std::vector<Event> got;
    size_t at = 0;
    while (at < body.size()) {
        seed = seed * 1103515245u + 12345u;
        size_t n = 1 + (seed >> 16) % 17;
        sse_decoder_push(pieces, body.substr(at, n));
        for (auto& e : drain(pieces)) got.push_back(std::move(e));
        at += n;
    }
    // Past a cap the two may stop at different events, but never disagree on
    // the events both produced.
    if (whole.over_limit() != pieces.over_limit()) std::abort();
    if (!whole.over_limit() && got != expected) std::abort();
    for (size_t i = 0; i < std::min(got.size(), expected.size()); ++i)
        if (got[i] != expected[i]) std::abort();
    for (const auto& e : got) {
        if (!ormalux::is_valid_utf8(e.data) || e.data.size() > kEvent) std::abort();
        if (e.event && (!ormalux::is_valid_utf8(*e.event) || e.event->size() > 3 * kLine)) std::abort();
    }
    return 0;
}
