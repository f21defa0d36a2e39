#include "services/external_http/sse_decoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ormalux::services::external_http {
namespace {

// An event with its own copies of what the decoder hands out as views.
struct Event {
    std::optional<std::string> event;
    std::string data;
    bool operator==(const Event&) const = default;
};
using Events = std::vector<Event>;

Event named(std::string name, std::string data) { return Event{std::move(name), std::move(data)}; }
Event unnamed(std::string data) { return Event{std::nullopt, std::move(data)}; }

Events drain(SseDecoder& d) {
    Events out;
    while (const SseEvent* e = sse_decoder_next_event(d))
        out.push_back(Event{e->event ? std::optional<std::string>(*e->event) : std::nullopt, std::string(e->data)});
    return out;
}

// Each piece is pushed from one receive buffer that the next piece then
// overwrites, as the network's reader does: whatever an event keeps of an
// earlier piece must be its own copy.
Events decode(const std::vector<std::string>& pieces) {
    SseDecoder d;
    Events out;
    std::string received;
    for (const auto& p : pieces) {
        received.assign(p);
        sse_decoder_push(d, received);
        for (auto& e : drain(d)) out.push_back(std::move(e));
        received.assign(received.size(), '#');
    }
    return out;
}

struct Case {
    const char* name;
    std::string input;
    Events expected;
};

// Each input is decoded whole, split in two at every position, and one byte
// at a time: the events never depend on how the bytes arrive.
TEST(ExternalHttpSseDecoder, DecodesTheSameEventsHoweverTheBytesAreSplit) {
    const std::vector<Case> cases = {
        {"one data line", "data: a\n\n", {unnamed("a")}},
        {"name and two data lines", "event: x\ndata: 1\ndata: 2\n\n", {named("x", "1\n2")}},
        {"CR LF line ends", "event: x\r\ndata: 1\r\ndata: 2\r\n\r\n", {named("x", "1\n2")}},
        {"bare CR line ends", "event: x\rdata: 1\rdata: 2\r\r", {named("x", "1\n2")}},
        {"mixed line ends", "data: a\r\n\rdata: b\n\r\n", {unnamed("a"), unnamed("b")}},
        {"no blank after the colon", "data:a\n\n", {unnamed("a")}},
        {"only one blank is removed", "data:  a \n\n", {unnamed(" a ")}},
        {"a tab after the colon stays", "data:\ta\n\n", {unnamed("\ta")}},
        {"a data line without a colon", "data\n\n", {unnamed("")}},
        {"an event line without a colon", "event\ndata: d\n\n", {named("", "d")}},
        {"an empty line clears the pending name", "event: x\n\ndata: d\n\n", {unnamed("d")}},
        {"comments, ids and retries are ignored", ":\n: ping\nid: 7\nretry: 100\ndata: d\n\n", {unnamed("d")}},
        {"field names are case-sensitive", "Data: x\nEVENT: y\ndata: d\n\n", {unnamed("d")}},
        {"a colon inside the value stays", "data: a:b\n\n", {unnamed("a:b")}},
        {"empty data lines count", "data:\ndata:\n\n", {unnamed("\n")}},
        {"the last event name wins", "event: a\nevent: b\ndata: d\n\n", {named("b", "d")}},
        {"blank lines between events complete nothing", "\n\n\ndata: d\n\n\n", {unnamed("d")}},
        {"an unterminated event is never produced", "data: a\n\ndata: b\n", {unnamed("a")}},
        {"an unterminated line is never produced", "data: a\n\ndata: b", {unnamed("a")}},
        {"an invalid byte reads as U+FFFD",
         "data: a\xff"
         "b\n\n",
         {unnamed("a\xef\xbf\xbd"
                  "b")}},
        {"a multi-byte character", "data: \xe0\xb8\x81\xf0\x9f\x98\x80\n\n", {unnamed("\xe0\xb8\x81\xf0\x9f\x98\x80")}},
        // Lines longer than the blocks the line breaks are looked for in.
        {"an invalid byte far into a long line",
         "data: " + std::string(40, 'a') + "\xff\n\n",
         {unnamed(std::string(40, 'a') + "\xef\xbf\xbd")}},
        {"an invalid byte after a long valid line in the same block",
         "data: \xe0\xb8\x81" + std::string(20, 'a') + "\n\ndata: b\xff\n\n",
         {unnamed("\xe0\xb8\x81" + std::string(20, 'a')), unnamed("b\xef\xbf\xbd")}},
        // Lines of several runs, whose middle runs are passed over whole.
        {"an invalid byte in a line of many blocks",
         "data: " + std::string(200, 'a') + "\xff" + std::string(100, 'b') + "\r\n\r\n",
         {unnamed(std::string(200, 'a') + "\xef\xbf\xbd" + std::string(100, 'b'))}},
        {"control bytes that end no line, far into a long line",
         "data: " + std::string(150, 'a') + "\t\x0b\x0c" + std::string(150, 'b') + "\n\n",
         {unnamed(std::string(150, 'a') + "\t\x0b\x0c" + std::string(150, 'b'))}},
        {"long events one after another",
         "event: x\ndata: " + std::string(33, 'a') + "\n\nevent: y\ndata: " + std::string(17, 'b') + "\n\n",
         {named("x", std::string(33, 'a')), named("y", std::string(17, 'b'))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode({c.input}), c.expected);
        for (size_t cut = 0; cut <= c.input.size(); ++cut) {
            EXPECT_EQ(decode({c.input.substr(0, cut), c.input.substr(cut)}), c.expected) << "cut at " << cut;
        }
        std::vector<std::string> bytes;
        for (char ch : c.input) bytes.emplace_back(1, ch);
        EXPECT_EQ(decode(bytes), c.expected) << "byte by byte";
    }
}

TEST(ExternalHttpSseDecoder, ACarriageReturnEndingAPushPairsWithALineFeedStartingTheNext) {
    SseDecoder d;
    EXPECT_EQ(sse_decoder_push(d, "data: a\r"), 0u);
    EXPECT_EQ(sse_decoder_push(d, ""), 0u);  // an empty push keeps the mark
    EXPECT_EQ(sse_decoder_push(d, "\n\n"), 1u);
    EXPECT_EQ(drain(d), Events{unnamed("a")});
}

TEST(ExternalHttpSseDecoder, CountsTheEventsEachPushCompletesAndHandsThemOutOldestFirst) {
    SseDecoder d;
    EXPECT_EQ(sse_decoder_push(d, "data: 1"), 0u);
    EXPECT_FALSE(sse_decoder_next_event(d));
    EXPECT_EQ(sse_decoder_push(d, "\n\ndata: 2\n\nevent: e\ndata: 3\n"), 2u);
    EXPECT_EQ(sse_decoder_push(d, "\n"), 1u);
    EXPECT_EQ(drain(d), (Events{unnamed("1"), unnamed("2"), named("e", "3")}));
    EXPECT_FALSE(sse_decoder_next_event(d));
}

TEST(ExternalHttpSseDecoder, StopsAtALineOrAnEventPastItsCap) {
    {
        SseDecoder d(16, 1024);
        sse_decoder_push(d, "data: ok\n\n");
        sse_decoder_push(d, "data: 0123456789");  // 16 bytes: at the cap, not past it
        EXPECT_FALSE(d.over_limit());
        sse_decoder_push(d, "x");
        EXPECT_TRUE(d.over_limit());
        EXPECT_EQ(sse_decoder_push(d, "\n\n"), 0u);
        EXPECT_EQ(drain(d), Events{unnamed("ok")});  // what was complete before stays
    }
    {
        SseDecoder d(1024, 8);
        sse_decoder_push(d, "data: 1234\ndata: 567\n");  // "1234\n567": 8 bytes
        EXPECT_FALSE(d.over_limit());
        sse_decoder_push(d, "data: 8\n");
        EXPECT_TRUE(d.over_limit());
        EXPECT_EQ(sse_decoder_push(d, "\n"), 0u);
        EXPECT_TRUE(drain(d).empty());
    }
    {
        // A terminated line longer than the cap, arriving in one push.
        SseDecoder d(4, 1024);
        sse_decoder_push(d, "data: 12345\n\n");
        EXPECT_TRUE(d.over_limit());
        EXPECT_TRUE(drain(d).empty());
    }
}

TEST(ExternalHttpSseDecoder, KeepsUpWithALongStreamOfSmallPieces) {
    // Consumed bytes are dropped as the stream goes, and every event comes out.
    SseDecoder d(64, 64);
    size_t events = 0;
    for (int i = 0; i < 100000; ++i) {
        events += sse_decoder_push(d, "event: t\ndata: {\"i\":" + std::to_string(i) + "}\n\n");
        while (sse_decoder_next_event(d)) {
        }
    }
    EXPECT_EQ(events, 100000u);
    EXPECT_FALSE(d.over_limit());
}

}  // namespace
}  // namespace ormalux::services::external_http
