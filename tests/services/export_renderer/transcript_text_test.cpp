// The canonical transcript text, byte for byte, under a fixed clock.
#include <gtest/gtest.h>

#include "services/export_renderer/transcript.h"
#include "util/clock.h"

namespace ormalux::services::export_renderer {
namespace {

// Holds the export time for the tests. The clock set in SetUp reads `now` at each call, so a test
// can simply assign a new time before it renders. TearDown has to clear the clock because the
// lambda points to this fixture object, which is destroyed after the test.
class export_transcript_text : public ::testing::Test {
protected:
    void SetUp() override {
        set_clock_for_tests([this] { return now; });
    }
    void TearDown() override { set_clock_for_tests(nullptr); }
    int64_t now = 1'767'693'600'000;  // 2026-01-06 10:00:00 UTC
};

// The time comes before the optional names so that a test can leave those out; the fields of
// TranscriptLine are filled in their own order, with the time last. An omitted name is absent, not
// empty.
TranscriptLine message(std::string role, std::string content, uint64_t ms, std::optional<std::string> model = {},
                       std::optional<std::string> persona = {}) {
    return {std::move(role), std::move(content), std::move(model), std::move(persona), ms};
}

// Compares the whole text, so a changed space, rule or version string fails here. The message time
// loses its 345 milliseconds, each content line is indented by two spaces, and a missing persona
// shows as a dash in the header but is left out of the message heading. The closing line says "1
// messages": there is no singular form.
TEST_F(export_transcript_text, SessionInEnglish) {
    TranscriptDoc doc{"s_0001_abcdefgh", "Weekly notes", "en", "Ann", {}, 1'767'605'400'000, false};
    doc.messages.push_back(message("user", "first line\nsecond line", 1'767'605'472'345, "m1"));
    EXPECT_EQ(render_transcript_txt(doc),
              "========================================================================\n"
              "  ORMALUX \u2014 SESSION TRANSCRIPT\n"
              "========================================================================\n"
              "  Session ID  : s_0001_abcdefgh\n"
              "  Title       : Weekly notes\n"
              "  Created     : 2026-01-05 09:30:00 UTC\n"
              "  Exported    : 2026-01-06 10:00:00 UTC\n"
              "  Messages    : 1\n"
              "  Personas    : \u2014\n"
              "  Models      : m1\n"
              "  Locale      : en\n"
              "  System      : Ormalux v0.1.0\n"
              "========================================================================\n"
              "\n"
              "[2026-01-05 09:31:12]  user  (m1)\n"
              "  first line\n"
              "  second line\n"
              "\n"
              "========================================================================\n"
              "  END \u2014 1 messages | Ormalux local session export\n"
              "========================================================================\n");
}

TEST_F(export_transcript_text, InteractionLogInThai) {
    // Chosen to tell the two calendars apart: the Buddhist year is 2026 + 543 = 2569 from the UTC
    // date, while the +07 date would give 2570.
    now = 1'798'747'200'000;  // 2026-12-31 20:00:00 UTC: already 2027 at +07, still 2026 in UTC
    // A creation time of 0 is printed as the epoch, not treated as missing. The empty exporter
    // name leaves no trace in this text.
    TranscriptDoc doc{"s_0002_thai_session", "\u0E1A\u0E31\u0E19\u0E17\u0E36\u0E01", "th", "", {}, 0, true};
    doc.messages.push_back(message("user", "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35", 0, "m1", "p1"));
    // Content is split at "\n" only, so the "\r" stays at the end of its line, and the final "\n"
    // gives one more line holding just the indent. With no model, the heading labels the persona:
    // "(persona: p1)".
    doc.messages.push_back(message("assistant", "a\r\nb\n", 1000, std::nullopt, "p1"));
    // With neither model nor persona the heading has no parentheses, and empty content still gives
    // one indented line.
    doc.messages.push_back(message("rag", "", 2000));
    // The +07 time appears only in the header; message headings stay in UTC even for a Thai
    // export. "p1" is used by two messages but listed once.
    EXPECT_EQ(render_transcript_txt(doc),
              "========================================================================\n"
              "  ORMALUX \u2014 INTERACTION LOG (VAULT B)\n"
              "========================================================================\n"
              "  Session ID  : s_0002_thai_session\n"
              "  Title       : \u0E1A\u0E31\u0E19\u0E17\u0E36\u0E01\n"
              "  Created     : 1970-01-01 00:00:00 UTC  (1970-01-01 07:00:00 +07)\n"
              "  Exported    : 2026-12-31 20:00:00 UTC  (2027-01-01 03:00:00 +07)\n"
              "  Messages    : 3\n"
              "  Personas    : p1\n"
              "  Models      : m1\n"
              "  Locale      : th\n"
              "  System      : Ormalux v0.1.0\n"
              "  Buddhist Year: \u0E1E.\u0E28. 2569\n"
              "========================================================================\n"
              "\n"
              "[1970-01-01 00:00:00]  user  (m1 \u00B7 p1)\n"
              "  \u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\n"
              "\n"
              "[1970-01-01 00:00:01]  assistant  (persona: p1)\n"
              "  a\r\n"
              "  b\n"
              "  \n"
              "\n"
              "[1970-01-01 00:00:02]  rag\n"
              "  \n"
              "\n"
              "========================================================================\n"
              "  END \u2014 3 messages | Ormalux local interaction-log export\n"
              "========================================================================\n");
}

TEST_F(export_transcript_text, NoMessagesAndOtherLocales) {
    // Close to "th" but not equal to it, so neither the +07 time nor the Buddhist year may appear.
    for (const char* locale : {"TH", "th-TH"}) {
        TranscriptDoc doc{"s_0003_empty_session", "t", locale, "", {}, 0, false};
        std::string text = render_transcript_txt(doc);
        EXPECT_EQ(text.find("+07"), std::string::npos) << locale;
        EXPECT_EQ(text.find("Buddhist"), std::string::npos) << locale;
        // Only the end is compared, since the header repeats the locale and so differs between the
        // two runs. With no messages, the blank line after the header is followed directly by the
        // closing block.
        std::string tail =
            "  System      : Ormalux v0.1.0\n"
            "========================================================================\n"
            "\n"
            "========================================================================\n"
            "  END \u2014 0 messages | Ormalux local session export\n"
            "========================================================================\n";
        // Stops the test if the text is shorter than the tail; the unsigned subtraction below
        // would wrap around and substr would throw.
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << locale;
    }
}

}  // namespace
}  // namespace ormalux::services::export_renderer
