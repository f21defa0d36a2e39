/*
 * Seals audit lines into a temporary vault, damages the chain or its witnesses on disk, and checks
 * whether verification accepts what is left. The fixture pins the clock to one day, so sealing,
 * verifying and the path helpers agree on which day's files to use. A test usually seals through
 * the real code, keeps the good text or the receipts, rewrites one file and calls verify(), which
 * runs both paces of the check. The anchor and the close receipt are separate files that name the
 * chain's last seal hash, so an edit to the chain alone leaves them pointing at the old end. Later
 * tests build lines by hand and feed them to the chain reader in pieces.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>

#include "audit/chain_verify.h"
#include "audit/seal.h"
#include "support/fifo.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/hash.h"
#include "vault/vault_layout.h"

using namespace ormalux;
using ormalux::testing::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kVerifyNoon = 1767614400000;  // 2026-01-05T12:00:00Z
// Must be the day of kVerifyNoon: the tests read back by this name what the sealing code filed by
// the clock.
const std::string kVerifyDay = "2026-01-05";

class vault_verify : public ::testing::Test {
protected:
    void SetUp() override {
        // Each reading moves the time 7 ms on, so successive seals get rising timestamps, and a
        // test can work out the stamp of the next reading.
        set_clock_for_tests([this] { return now += 7; });
    }
    // The installed clock holds a pointer to this fixture, so it has to go before the fixture
    // does.
    void TearDown() override { set_clock_for_tests(nullptr); }

    fs::path file(vault::DailyFamily f) const { return vault::hot_file(dir.path(), f, kVerifyDay); }
    // Replaces the whole file, byte for byte. The stream is a temporary and closes at the end of
    // the statement, so the text is on disk before the next check reads it.
    void put(vault::DailyFamily f, const std::string& text) const {
        fs::create_directories(file(f).parent_path());
        std::ofstream(file(f), std::ios::binary | std::ios::trunc) << text;
    }
    std::string get(vault::DailyFamily f) const { return read_file(file(f)).value(); }
    // Splits the chain at LF and returns the ended lines only: "a\nb" gives just "a". The clear()
    // after the move puts the moved-from string back into a known empty state.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::string text = get(vault::kAuditChain), line;
        for (char c : text) {
            if (c == '\n')
                out.push_back(std::move(line)), line.clear();
            else
                line += c;
        }
        return out;
    }
    // Writes the chain and leaves the anchor alone, so the anchor still names the line that was
    // last when the chain was sealed.
    void put_lines(const std::vector<std::string>& ls) const {
        std::string text;
        for (const auto& l : ls) text += l + "\n";
        put(vault::kAuditChain, text);
    }
    // Returns the receipts in sealing order. On a fresh day receipt i belongs to chain line i,
    // which lets the tests pick a hash by its distance from the end.
    std::vector<SealReceipt> seal(int n, const std::string& event = "audit.test") {
        std::vector<SealReceipt> out;
        for (int i = 0; i < n; ++i) out.push_back(audit::seal_audit_event(dir.path(), {event}).value());
        return out;
    }
    // Checks the same files twice, once at each pace, and requires equal verdicts. The runs follow
    // one another, so an anchor moved by the first is what the second finds. An error counts as a
    // test failure and as false.
    bool verify() const {
        auto r = audit::verify_audit_vault(dir.path());
        EXPECT_TRUE(r.ok()) << r.error();
        // The start-up's check, which reads the day in small pieces with
        // rests first, judges every chain the same.
        auto yielding = audit::verify_audit_vault(dir.path(), {}, {}, audit::CheckPace::yield_to_start);
        EXPECT_TRUE(yielding.ok()) << yielding.error();
        EXPECT_EQ(yielding.ok() && *yielding, r.ok() && *r);
        return r.ok() && *r;
    }

    int64_t now = kVerifyNoon;
    TempDir dir;
};

// Changes the first occurrence only. If the pattern is absent, the expectation fails and replace()
// then throws out_of_range at npos, so a case can't go on with an unedited line and pass by
// accident.
std::string replace_once(std::string s, const std::string& from, const std::string& to) {
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
}

}  // namespace

// The edits touch the chain and not the anchor, which names the fourth line throughout. A case
// therefore fails through a line's own hashes, a broken link, an unreadable line or an end that
// the anchor does not confirm.
TEST_F(vault_verify, SealedChainVerifiesAndEachTamperingIsCaught) {
    seal(4);
    EXPECT_TRUE(verify());
    const std::vector<std::string> good = lines();
    const std::string original = get(vault::kAuditChain);

    // The edit takes the lines by value, so a case works on its own copy and damage does not add
    // up from case to case.
    struct Case {
        const char* what;
        std::function<std::vector<std::string>(std::vector<std::string>)> edit;
        bool verifies;
    };
    const Case cases[] = {
        {"sealed field changed",
         [](auto ls) {
             // One letter changes case and the length stays the same, so only the recomputed seal
             // hash can tell.
             ls[1] = replace_once(ls[1], "audit.test", "audit.tesT");
             return ls;
         },
         false},
        {"payload hash changed",
         [](auto ls) {
             // The pattern fits only a payload hash that starts with 4. If seal() gave another
             // payload, replace_once would report it here.
             ls[2] = replace_once(ls[2], "\"payloadHash\":\"4", "\"payloadHash\":\"5");
             return ls;
         },
         false},
        {"line deleted",
         [](auto ls) {
             // The lines that remain still match their own seal hashes. What breaks is the link:
             // the old third line names the erased line as its predecessor.
             ls.erase(ls.begin() + 1);
             return ls;
         },
         false},
        {"pair reordered",
         [](auto ls) {
             // Both lines are intact and the last line is still the anchored one, so only the
             // previous-hash links show the swap.
             std::swap(ls[1], ls[2]);
             return ls;
         },
         false},
        {"last line deleted",
         [](auto ls) {
             // The three lines left form a whole chain by themselves, so nothing inside the file
             // gives the cut away.
             ls.pop_back();
             return ls;
         },
         false},  // the anchor names it
        {"unsealed fields changed",
         [](auto ls) {
             // The pattern spans two neighbouring members, so it also depends on the order in
             // which the sealing code writes them.
             ls[1] = replace_once(ls[1], "\"riskTier\":\"low\",\"approved\":true",
                                  "\"riskTier\":\"high\",\"approved\":false");
             return ls;
         },
         true},
        {"time moved five hours back",
         [](auto ls) {
             std::smatch m;
             // The match results point into this string, so it needs to be a named copy that
             // outlives them.
             const std::string line = ls[1];
             EXPECT_TRUE(std::regex_search(line, m, std::regex(R"("timestampMs":(\d+))")));
             // Five hours are 18,000,000 ms, which takes a noon stamp to about 07:00 of the same
             // UTC day. The line stays within its day and only the hash of the time disagrees.
             const int64_t moved = std::stoll(m[1].str()) - 5 * 3'600'000;
             ls[1] = replace_once(line, m[0].str(), "\"timestampMs\":" + std::to_string(moved));
             return ls;
         },
         false},  // its timestampHash no longer matches
        {"blank line inserted",
         [](auto ls) {
             // Spaces and a tab count as blank, so the line is skipped and the link runs across it
             // from the second sealed line to the third.
             ls.insert(ls.begin() + 2, "  \t");
             return ls;
         },
         true},
        {"extra key",
         [](auto ls) {
             // The first brace opens the record, so the new key comes first. Its value nests an
             // array and an object, which the reader has to step over as a whole.
             ls[0] = replace_once(ls[0], "{", "{\"note\":[1,{}],");
             return ls;
         },
         true},
        {"key missing",
         [](auto ls) {
             // The risk tier is outside the seal, as an earlier case shows, yet the key is
             // required: without it the line can't be read as a record.
             ls[0] = replace_once(ls[0], "\"riskTier\":\"low\",", "");
             return ls;
         },
         false},
        {"no-break space before a line",
         [](auto ls) {
             // U+00A0 is not JSON whitespace, so unlike the blank line above it makes the line
             // unreadable.
             ls[1] = "\u00a0" + ls[1];
             return ls;
         },
         false},
        {"repeated key",
         [](auto ls) {
             // The sealed event type still follows the added one. The line is refused for the
             // repetition instead of letting either value win.
             ls[1] = replace_once(ls[1], "{", "{\"eventType\":\"x\",");
             return ls;
         },
         false},
    };
    for (const auto& c : cases) {
        put_lines(c.edit(good));
        EXPECT_EQ(verify(), c.verifies) << c.what;
    }
    // Restoring the original bytes must be enough to verify again, which shows that the failed
    // checks left the anchor usable.
    put(vault::kAuditChain, original);
    EXPECT_TRUE(verify());
}

// The chain stays as sealed while the witnesses change step by step. The steps build on each
// other: a file written in one stays until a later one replaces or removes it.
TEST_F(vault_verify, AnchorAndCloseReceiptAreTheWitnesses) {
    auto seals = seal(3);
    const std::string last = seals[2].seal_hash, before_last = seals[1].seal_hash;

    put(vault::kAuditAnchor, "  " + last + "\n");
    EXPECT_TRUE(verify()) << "trimmed anchor";
    // Dropping the first of 64 characters leaves no usable hash, and genesis is not the end of a
    // chain of three lines.
    put(vault::kAuditAnchor, last.substr(1));
    EXPECT_FALSE(verify()) << "63 characters read as genesis";

    fs::remove(file(vault::kAuditAnchor));
    EXPECT_TRUE(verify()) << "no witness at all";

    // One line behind is what a crash between line and anchor leaves: the
    // anchor is rolled forward. Two behind is not.
    put(vault::kAuditAnchor, before_last);
    EXPECT_TRUE(verify()) << "anchor one line behind, rolled forward";
    EXPECT_EQ(get(vault::kAuditAnchor), last);
    const std::string two_behind = seals[0].seal_hash;
    put(vault::kAuditAnchor, two_behind);
    EXPECT_FALSE(verify()) << "stale anchor, no receipt";
    put(vault::kCloseReceipt, last + "|1767614400123");
    EXPECT_TRUE(verify()) << "stale anchor, receipt names the last line";
    // The receipt is one line behind here. That distance is forgiven for the anchor, not for the
    // receipt.
    put(vault::kCloseReceipt, before_last + "|1767614400123");
    EXPECT_FALSE(verify()) << "both witnesses stale";
    // A failed check must not move the anchor, or the next check would pass.
    EXPECT_EQ(get(vault::kAuditAnchor), two_behind);
    put(vault::kCloseReceipt, last);
    EXPECT_TRUE(verify()) << "receipt without '|' is read whole";
    fs::remove(file(vault::kAuditAnchor));
    EXPECT_TRUE(verify()) << "receipt alone";
}

TEST_F(vault_verify, DaysWithoutChainLines) {
    EXPECT_TRUE(verify()) << "nothing today";
    put(vault::kAuditAnchor, "");
    EXPECT_FALSE(verify()) << "an anchor without a chain";
    // The chain file now exists but holds no lines, and the anchor from the step before is still
    // there.
    put(vault::kAuditChain, "\n  \n");
    EXPECT_TRUE(verify()) << "blank chain, an anchor that names no line";
}

// A finding is a successful result that holds false, while an error means the check could not be
// made. The start-up code can tell the two apart only if damage of these kinds lands in the first
// group.
TEST_F(vault_verify, AChainOrAnchorMadeUnreadableIsAFindingNotAnError) {
    auto seals = seal(2);
    const std::string good = get(vault::kAuditChain);
    struct Case {
        const char* what;
        std::function<void()> damage;
    };
    // The bytes ff and fe never occur in UTF-8. The anchor case swaps its first character for ff
    // and keeps the length at 64, so the encoding is at fault and not the length.
    const Case cases[] = {
        {"chain emptied to 0 bytes", [&] { put(vault::kAuditChain, ""); }},
        {"chain emptied to blank lines", [&] { put(vault::kAuditChain, "\n\n"); }},
        {"chain emptied, only the receipt names its end",
         [&] {
             put(vault::kAuditChain, "");
             fs::remove(file(vault::kAuditAnchor));
             put(vault::kCloseReceipt, seals[1].seal_hash + "|1767614400123");
         }},
        {"chain bytes that are not UTF-8", [&] { put(vault::kAuditChain, good + "\xff\xfe\n"); }},
        {"anchor bytes that are not UTF-8", [&] { put(vault::kAuditAnchor, "\xff" + seals[1].seal_hash.substr(1)); }},
        {"anchor replaced by a folder",
         [&] {
             // The file has to go first, because a directory can't be created where a regular file
             // stands.
             fs::remove(file(vault::kAuditAnchor));
             fs::create_directories(file(vault::kAuditAnchor));
         }},
    };
    for (const auto& c : cases) {
        // Clears the whole day, since a receipt or a folder left by the case before would change
        // the next verdict.
        fs::remove_all(vault::hot_dir(dir.path()));
        put(vault::kAuditChain, good);
        put(vault::kAuditAnchor, seals[1].seal_hash);
        // Proves that the rebuilt state is good, so the finding below can come only from the
        // damage.
        ASSERT_TRUE(verify()) << c.what;
        c.damage();
        auto r = audit::verify_audit_vault(dir.path());
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
        EXPECT_FALSE(*r) << c.what;
    }
}

TEST_F(vault_verify, TamperMarkerStartsANewSegment) {
    seal(2);
    const std::string first_line = lines()[0];
    // Builds a line whose hashes are all consistent, with genesis as its predecessor. The seal
    // hash is computed last because it covers fields set before it.
    auto marker_line = [&](const std::string& event) {
        AuditLine l;
        l.event_type = event;
        l.timestamp_ms = kVerifyNoon;
        l.device_hash = l.authenticator_hash = l.active_model_hash = l.route_model_hash = l.payload_hash =
            std::string(64, 'c');
        l.timestamp_hash = sha256_hex(std::to_string(kVerifyNoon));
        l.previous_hash = std::string(vault::kGenesisHash);
        l.risk_tier = "high";
        l.approved = false;
        l.seal_hash = audit::compute_seal_hash(l);
        return l;
    };
    // Only the exact event name may restart the chain. With one character added or one letter in
    // upper case, the line is an ordinary one whose link does not match.
    for (auto [event, verifies] :
         {std::pair{"audit.vault.tamper_detected", true}, std::pair{"audit.vault.tamper_detected!", false},
          std::pair{"audit.vault.Tamper_detected", false}}) {
        // The marker restarts from genesis although the line before it seals another hash.
        AuditLine m = marker_line(event);
        put_lines({first_line, json::write_compact(m)});
        // The anchor names the marker line, so the verdict depends on the link alone.
        put(vault::kAuditAnchor, m.seal_hash);
        EXPECT_EQ(verify(), verifies) << event;
    }
}

TEST_F(vault_verify, CloseReceiptIsWrittenOnlyForARealAnchor) {
    ASSERT_TRUE(audit::write_close_receipt(dir.path()).ok());
    EXPECT_FALSE(fs::exists(file(vault::kCloseReceipt)));
    auto s = seal(1);
    // The next clock reading adds 7 ms, so 500 becomes the 507 expected in the receipt. An extra
    // reading before the stamp would make it 514.
    now = kVerifyNoon + 500;
    ASSERT_TRUE(audit::write_close_receipt(dir.path()).ok());
    EXPECT_EQ(get(vault::kCloseReceipt), s[0].seal_hash + "|" + std::to_string(kVerifyNoon + 507));
    EXPECT_EQ(get(vault::kAuditAnchor), s[0].seal_hash);
}

TEST_F(vault_verify, AFifoInThePlaceOfTheChainIsAnErrorAtOnce) {
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here. Hence
    // the time limit around the call.
    ormalux::testing::make_fifo(file(vault::kAuditChain));
    auto r = ormalux::testing::returns_within(file(vault::kAuditChain), std::chrono::seconds(10),
                                              [&] { return audit::verify_audit_vault(dir.path()); });
    ASSERT_TRUE(r) << "verify blocked on a FIFO";
    ASSERT_FALSE(r->ok());
    EXPECT_EQ(r->error(), "Failed to read audit chain: not a regular file (a FIFO)");
}

namespace {

// `n` lines sealed by the seal's own hash rule, each with a note of `note_bytes`
// bytes (unsealed, so it changes no hash) that holds a Thai letter, which is
// three bytes of UTF-8.
std::vector<std::string> sealed_lines(size_t n, size_t note_bytes) {
    std::vector<std::string> out;
    AuditLine l;
    l.device_hash = l.authenticator_hash = l.active_model_hash = l.route_model_hash = l.payload_hash =
        std::string(64, 'a');
    l.previous_hash = std::string(vault::kGenesisHash);
    for (size_t i = 0; i < n; ++i) {
        l.event_type = "audit.test." + std::to_string(i);
        // The time and its hash below come from the same number. If they differed, the line would
        // fail although its seal is right.
        l.timestamp_ms = static_cast<u128>(kVerifyNoon + static_cast<int64_t>(i));
        l.timestamp_hash = sha256_hex(std::to_string(kVerifyNoon + static_cast<int64_t>(i)));
        l.seal_hash = audit::compute_seal_hash(l);
        std::string note(note_bytes, 'x');
        // Three bytes give way to the three of the letter, so the note keeps its length: with 40
        // bytes the letter takes bytes 20 to 22.
        note.replace(note_bytes / 2, 3, "\u0e01");
        // Cutting the record's opening brace lets the note go in as the first member.
        out.push_back("{\"note\":\"" + note + "\"," + json::write_compact(l).substr(1));
        // The record is reused for the next round, so this assignment is what links line i + 1 to
        // line i.
        l.previous_hash = l.seal_hash;
    }
    return out;
}

std::string joined(const std::vector<std::string>& ls, const std::string& end = "\n") {
    std::string text;
    for (const auto& l : ls) text += l + end;
    return text;
}

}  // namespace

// Feeds each text whole and then in pieces, and expects the same verdict, text check and last line
// whatever the cuts.
TEST(audit_chain_reader, AChainFedInPiecesReadsAsTheWholeText) {
    const std::vector<std::string> good = sealed_lines(5, 40);
    const std::string last_seal = json::from_text<AuditLine>(good.back()).value().seal_hash;
    auto edited = [&](size_t at, const std::string& line) {
        auto ls = good;
        ls[at] = line;
        return joined(ls);
    };
    // text_ok tells whether the whole text is UTF-8, and has_last whether its last line that isn't
    // blank can be read. Both are independent of the verdict.
    struct Case {
        const char* what;
        std::string text;
        bool verifies;
        bool text_ok;
        bool has_last;
    };
    // The UTF-8 case ends a line with e0 b8, the first two of the Thai letter's three bytes, so a
    // character is left incomplete just before the LF.
    const Case cases[] = {
        {"sealed lines", joined(good), true, true, true},
        {"CRLF line ends", joined(good, "\r\n"), true, true, true},
        {"last line without LF", joined(good).substr(0, joined(good).size() - 1), true, true, true},
        {"blank lines between", joined({good[0], "", " \t", good[1], good[2], good[3], good[4], "\r"}), true, true,
         true},
        {"sealed field changed", edited(2, replace_once(good[2], "audit.test.2", "audit.test.X")), false, true, true},
        {"line deleted", joined({good[0], good[2], good[3], good[4]}), false, true, true},
        {"bytes that are not UTF-8", edited(1, good[1] + "\xe0\xb8"), false, false, true},
        {"last line unreadable", edited(4, "{\"eventType\":"), false, true, false},
        // The roll-forward reads the trimmed line; the check reads it as it is.
        {"no-break space before the last line", edited(4, "\u00a0" + good[4]), false, true, true},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(audit::verify_chain_text(c.text, &last_seal, nullptr), c.verifies) << c.what;
        // Pieces of one and two bytes split the Thai letter and the CRLF pairs, so the reader has
        // to carry unfinished characters and lines over to the next feed.
        for (size_t piece : {1, 2, 3, 7, 64, 1000}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            audit::ChainReader reader;
            for (size_t at = 0; at < c.text.size(); at += piece)
                reader.feed(std::string_view(c.text).substr(at, piece));
            // Ends the input, which matters for a last line that no LF closes.
            reader.finish();
            EXPECT_EQ(reader.verdict(&last_seal, nullptr), c.verifies);
            EXPECT_EQ(reader.is_text(), c.text_ok);
            ASSERT_EQ(reader.last_line().has_value(), c.has_last);
            if (c.has_last) {
                // Holds for the damaged texts too: where a last line can be read, its record is
                // the one sealed last.
                EXPECT_EQ(reader.last_line()->seal_hash, last_seal);
            }
        }
    }
}

TEST_F(vault_verify, ADayLongerThanOneReadIsCheckedAcrossTheCuts) {
    // About 3 MiB: lines straddle each 1 MiB read.
    const std::vector<std::string> good = sealed_lines(3000, 1000);
    const std::string text = joined(good);
    put(vault::kAuditChain, text);
    put(vault::kAuditAnchor, json::from_text<AuditLine>(good.back()).value().seal_hash);
    EXPECT_TRUE(verify());
    auto today = audit::read_today_chain_checked(dir.path());
    ASSERT_TRUE(today.ok()) << today.error();
    EXPECT_TRUE(today->verified);
    EXPECT_EQ(today->text, text);

    // The notes alone come to 3,000,000 bytes, more than the 2,097,152 of the second cut, so both
    // cuts fall inside the text.
    for (size_t cut : {size_t{1} << 20, size_t{2} << 20}) {
        // The line that holds the cut, its sealed event type changed.
        size_t line = 0;
        for (size_t end = good[0].size() + 1; end <= cut; end += good[line].size() + 1) ++line;
        auto ls = good;
        // The replacement has the same length, so the edited line still lies across the same cut.
        ls[line] = replace_once(ls[line], "audit.test.", "audit.tesT.");
        put(vault::kAuditChain, joined(ls));
        EXPECT_FALSE(verify()) << "line " << line << " across byte " << cut;
    }
}
