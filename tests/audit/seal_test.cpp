/*
 * Drives the audit seal end to end in a temporary data folder with a pinned clock, then inspects
 * the files it leaves: the day's chain, the anchor naming the newest seal, and the kernel log that
 * mirrors them. Each new line links to the last readable seal and takes its position from the
 * number of lines before it, so many tests damage a chain by hand and check what the next seal
 * makes of it. Hashes are also recomputed with an outside tool. Others cover refused input,
 * failing files, midnight, and threads and processes sealing at once.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "audit/chain_verify.h"
#include "audit/kernel_log.h"
#include "audit/seal.h"
#include "support/fifo.h"
#include "support/pinned_clock_vault.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/hash.h"
#include "vault/vault_layout.h"

using namespace ormalux;
using ormalux::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Exactly 43200000 milliseconds before the next UTC midnight, a distance the midnight test relies
// on.
constexpr int64_t kSealNoon = 1767614400000;  // 2026-01-05T12:00:00Z
// Must name the UTC day of the pinned time, since the chain and anchor paths are built from it.
const std::string kSealDay = "2026-01-05";

// A data folder and a clock pinned to noon of kSealDay.
class Vault : public ormalux::testing::PinnedClockVault {
protected:
    void SetUp() override { pin(kSealNoon); }
    // The path uses the fixed day and not the clock, so a test that moves to another day has to
    // build its own.
    fs::path chain() const { return vault::hot_file(dir.path(), vault::kAuditChain, kSealDay); }
    fs::path anchor() const { return vault::hot_file(dir.path(), vault::kAuditAnchor, kSealDay); }
    std::string read(const fs::path& p) const { return read_file(p).value(); }
    // The expectation comes before the value is taken, so a failed seal prints its error text.
    SealReceipt seal(std::string event = "audit.test.event") {
        AuditSealRequest r;
        r.event_type = std::move(event);
        auto receipt = audit::seal_audit_event(dir.path(), r);
        EXPECT_TRUE(receipt.ok()) << receipt.error();
        return receipt.value();
    }
};

// sha256sum over a file holding exactly `text`, as an outside tool sees it.
std::string sha256sum_of(const std::string& text) {
    TempDir tmp;
    fs::path file = tmp / "input";
    // Binary mode and no added line feed: one extra byte would give another digest.
    std::ofstream(file, std::ios::binary) << text;
    std::string cmd = "sha256sum '" + file.string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[128] = {};
    // The tool prints the digest, blanks and the file name; the first 64 characters are the digest
    // alone.
    size_t n = std::fread(buf, 1, 64, p);
    pclose(p);
    return std::string(buf, n);
}

}  // namespace

using vault_seal = Vault;

// The first line of a day has no predecessor, so it links to the fixed genesis hash at position 0.
// Each field left unset is filled with the hash of a default text.
TEST_F(vault_seal, FirstSealOfTheDayStartsFromGenesisWithDefaults) {
    ::unsetenv("COMPUTERNAME");
    ::setenv("HOSTNAME", "Build-Box ", 1);
    SealReceipt r = seal();
    EXPECT_EQ(r.previous_hash, vault::kGenesisHash);
    EXPECT_EQ(r.chain_position, 0u);
    EXPECT_EQ(r.timestamp_ms, static_cast<u128>(kSealNoon));
    // With COMPUTERNAME unset the name comes from HOSTNAME just as it stands, trailing blank and
    // capitals included; trimming it would change the device hash.
    EXPECT_EQ(r.device_hash, sha256_hex("linux|x86_64|Build-Box "));
    EXPECT_EQ(r.authenticator_hash, sha256_hex("local-unknown"));
    EXPECT_EQ(r.active_model_hash, sha256_hex("model:none"));
    EXPECT_EQ(r.route_model_hash, sha256_hex("route:local"));
    EXPECT_EQ(r.payload_hash, sha256_hex("{}"));
    // The time is hashed as its decimal text, not as binary bytes.
    EXPECT_EQ(r.timestamp_hash, sha256_hex("1767614400000"));
    // The anchor holds the bare hash with no line feed.
    EXPECT_EQ(read(anchor()), r.seal_hash);

    std::string text = read(chain());
    // The count includes the line feed that ends the line.
    EXPECT_EQ(r.bytes_written, text.size());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.find("\"riskTier\":\"low\",\"approved\":true,"), std::string::npos);
    // Index 1 is right after the opening brace, which fixes the field order at the start of a
    // stored line.
    EXPECT_EQ(text.find("\"schemaVersion\":1,\"eventType\":\"audit.test.event\",\"timestampMs\":1767614400000,"), 1u);
    ::unsetenv("HOSTNAME");
}

// Rebuilds the sealed text by hand and hashes it outside the program, so a mistake shared by the
// sealing and verifying code would still show.
TEST_F(vault_seal, SealHashMatchesAnIndependentSha256sum) {
    AuditSealRequest r;
    r.event_type = "audit.provider.key_validated";
    // Set but empty, which is different from unset: it hashes the empty text and not the default
    // name.
    r.profile_id = "";
    r.payload_hash = "not a hash at all {\"x\":1}";
    r.risk_tier = "medium";
    r.approved = false;
    SealReceipt first = seal();
    SealReceipt second = audit::seal_audit_event(dir.path(), r).value();

    EXPECT_EQ(second.authenticator_hash, sha256_hex(""));                // an empty profile id is still a profile id
    EXPECT_EQ(second.payload_hash, sha256_hex(r.payload_hash.value()));  // raw text is stored as its hash
    EXPECT_EQ(second.previous_hash, first.seal_hash);
    EXPECT_EQ(second.chain_position, 1u);
    // Eight parts joined by three bars, with the previous seal seventh and the event type last.
    // Order and separator belong to the format; changing either would leave stored seals
    // unmatched.
    std::string joined = second.device_hash + "|||" + second.authenticator_hash + "|||" + second.active_model_hash +
                         "|||" + second.route_model_hash + "|||" + second.timestamp_hash + "|||" + second.payload_hash +
                         "|||" + first.seal_hash + "|||" + "audit.provider.key_validated";
    EXPECT_EQ(sha256sum_of(joined), second.seal_hash);
    EXPECT_EQ(sha256sum_of("1767614400000"), second.timestamp_hash);
}

// A field meant for a hash is kept only if it is exactly 64 lower-case hex digits. Other text is
// replaced by its own hash, so raw content cannot reach the chain through these fields.
TEST_F(vault_seal, GivenHashFieldsHoldHashesNeverRawText) {
    const std::string hash = sha256_hex("x");
    struct Case {
        std::string given;
        std::string stored;
    };
    // Each near miss breaks one condition: upper case, 63 digits, 65 digits, or a letter outside a
    // to f at the end.
    const Case cases[] = {
        {hash, hash},                                                              // already a hash: unchanged
        {"", sha256_hex("")},                                                      // empty
        {"{\"password\":\"hunter2\"}", sha256_hex("{\"password\":\"hunter2\"}")},  // a document
        {std::string(64, 'A'), sha256_hex(std::string(64, 'A'))},                  // 64 digits, but upper case
        {hash.substr(1), sha256_hex(hash.substr(1))},                              // 63 digits
        {hash + "0", sha256_hex(hash + "0")},                                      // 65 digits
        {std::string(63, 'a') + "g", sha256_hex(std::string(63, 'a') + "g")},
    };
    for (const auto& c : cases) {
        AuditSealRequest r;
        r.event_type = "audit.test.hashes";
        // The four fields get the same text, so each must apply the same rule.
        r.authenticator_hash = r.active_model_hash = r.route_model_hash = r.payload_hash = c.given;
        SealReceipt s = audit::seal_audit_event(dir.path(), r).value();
        EXPECT_EQ(s.authenticator_hash, c.stored) << c.given;
        EXPECT_EQ(s.active_model_hash, c.stored) << c.given;
        EXPECT_EQ(s.route_model_hash, c.stored) << c.given;
        EXPECT_EQ(s.payload_hash, c.stored) << c.given;
        // Searches the whole chain after each case, not just the newest line.
        EXPECT_EQ(read(chain()).find("hunter2"), std::string::npos);
    }
}

// The cap is checked before a folder or file is made, so a refusal leaves the data folder as it
// was.
TEST_F(vault_seal, ALineOverOneMebibyteIsRefusedBeforeAnythingIsWritten) {
    AuditSealRequest r;
    // The event type alone is as long as the cap, so the rest of the line is sure to push it over.
    r.event_type = std::string(1048576, 'e');
    auto refused = audit::seal_audit_event(dir.path(), r);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind("Audit line exceeds 1048576 byte cap (was ", 0), 0u)
        << refused.error().substr(0, 80);
    // A short message shows that the oversized text is not repeated in it.
    EXPECT_LT(refused.error().size(), 100u);
    EXPECT_FALSE(fs::exists(dir / "vault"));
    EXPECT_FALSE(fs::exists(dir / "logs"));

    // The largest event type that fits still seals.
    r.event_type.clear();
    // Builds the line that will be written but with an empty event type, so its length is the
    // fixed cost. Any placeholder must be as long as the real value: 64 characters per hash and
    // the same 13-digit time.
    std::string probe = json::write_compact([] {
        AuditLine l;
        l.device_hash = l.authenticator_hash = l.active_model_hash = l.route_model_hash = l.timestamp_hash =
            l.payload_hash = l.previous_hash = l.seal_hash = std::string(64, '0');
        l.timestamp_ms = kSealNoon;
        l.risk_tier = "low";
        l.approved = true;
        l.schema_version = 1;
        return l;
    }());
    // One more byte is taken off for the line feed, which counts toward the cap. Each letter needs
    // no escape and adds one byte, so the total is exactly 1048576.
    r.event_type = std::string(1048576 - probe.size() - 1, 'e');
    auto fits = audit::seal_audit_event(dir.path(), r);
    ASSERT_TRUE(fits.ok()) << fits.error().substr(0, 80);
    EXPECT_EQ(fits->bytes_written, 1048576u);
}

// An empty or relative data folder is refused by sealing, verifying, rolling the anchor and
// writing the close receipt alike.
TEST_F(vault_seal, WithoutADataFolderNothingIsWritten) {
    TempDir cwd;
    fs::path before = fs::current_path();
    // Working from an empty folder makes a stray write visible: a relative path would otherwise
    // create files wherever the tests run.
    fs::current_path(cwd.path());
    for (const fs::path& unknown : {fs::path(), fs::path("relative/data")}) {
        auto r = audit::seal_audit_event(unknown, {"audit.x"});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().rfind("Failed to resolve app data dir: ", 0), 0u) << r.error();
        EXPECT_EQ(audit::verify_audit_vault(unknown).error().rfind("Failed to resolve app data dir: ", 0), 0u);
        EXPECT_FALSE(audit::roll_anchor_forward(unknown).ok());
        EXPECT_FALSE(audit::write_close_receipt(unknown).ok());
    }
    // The working folder belongs to the whole process and must be put back before the temporary
    // one is removed.
    fs::current_path(before);
    EXPECT_TRUE(fs::is_empty(cwd.path()));
}

// Linking and counting follow different rules: the link goes to the last line with a valid seal,
// the position counts each line that is not blank.
TEST_F(vault_seal, LinksPastBrokenLinesButCountsThem) {
    SealReceipt first = seal();
    {
        std::ofstream out(chain(), std::ios::app | std::ios::binary);
        out << "   \n"                          // blank: neither linked nor counted
            << "{\"not\":\"an audit line\"}\n"  // counted, not linked
            << R"({"schemaVersion":1,"sealHash":"short"})"
            << "\n";
    }
    SealReceipt next = seal();
    EXPECT_EQ(next.previous_hash, first.seal_hash);
    // One good line and two broken ones come before it; the blank line does not count.
    EXPECT_EQ(next.chain_position, 3u);
}

// A write cut short leaves no final line feed. Without one added first, the new line would run on
// from the fragment and both would be unreadable.
TEST_F(vault_seal, ATornLastLineIsEndedBeforeTheNextLine) {
    SealReceipt first = seal();
    { std::ofstream(chain(), std::ios::app | std::ios::binary) << "{\"torn"; }
    SealReceipt next = seal();
    EXPECT_EQ(next.previous_hash, first.seal_hash);
    // The fragment counts as a line, so the new seal stands at 2.
    EXPECT_EQ(next.chain_position, 2u);
    std::string text = read(chain());
    EXPECT_NE(text.find("{\"torn\n{\"schemaVersion\""), std::string::npos);
    // The line after the fragment must itself be readable as a link.
    EXPECT_EQ(seal().previous_hash, next.seal_hash);
}

// The first reading of a day's chain in a process (the start-up's
// roll-forward, then the first seal), over chains of every ending: the last
// line it finds decides the roll-forward, and the count and the last seal it
// keeps decide the next seal's place. Each chain lies in a folder of its own,
// so every reading is a first one.
TEST_F(vault_seal, AFirstReadingFindsTheLastLineAndTheCountWhateverTheChainsEnd) {
    // These two seals supply real lines for the cases; the folder they are written in is not read
    // again.
    const SealReceipt a = seal(), b = seal();
    // The cast drops what a receipt adds, leaving the text as it stands in the chain.
    const std::string l1 = json::write_compact(static_cast<const AuditLine&>(a)),
                      l2 = json::write_compact(static_cast<const AuditLine&>(b));
    // Still a well-formed line, but its seal is no longer 64 digits, so it is counted and not
    // linked to.
    std::string unsealed = l2;
    unsealed.replace(unsealed.find(b.seal_hash), 64, "short");
    // Longer than one read of the chain, so that its first line ends in the next.
    const std::string across(size_t{1} << 20, 'x');
    struct Case {
        const char* name;
        std::string text;
        bool rolled;           // the anchor, left naming a, now names the last line
        int64_t position;      // of the next seal; -1: the seal is refused
        std::string previous;  // the next seal links from it
    };
    const std::string genesis(vault::kGenesisHash);
    // The anchor rolls only when the very last non-blank line is a readable seal. With a torn line
    // after l2 it stays at a, yet the next seal still links to b at position 3. In the case of
    // long lines, x text, l1, x text joined to l2, and l2 make four lines, hence position 4.
    const Case cases[] = {
        {"an empty chain", "", false, 0, genesis},
        {"every line ended", l1 + "\n" + l2 + "\n", true, 2, b.seal_hash},
        {"no final line feed", l1 + "\n" + l2, true, 2, b.seal_hash},
        {"ended by CR LF", l1 + "\r\n" + l2 + "\r\n", true, 2, b.seal_hash},
        {"blank lines after the last", l1 + "\n" + l2 + "\n  \n\n", true, 2, b.seal_hash},
        {"cut in the middle of its last line", l1 + "\n" + l2.substr(0, l2.size() / 2), false, 2, a.seal_hash},
        {"a torn line after the last", l1 + "\n" + l2 + "\n{\"torn", false, 3, b.seal_hash},
        {"a line that does not read after the last", l1 + "\n" + l2 + "\n{\"not\":\"an audit line\"}\n", false, 3,
         b.seal_hash},
        {"a line whose seal is no hash after the last", l1 + "\n" + l2 + "\n" + unsealed + "\n", false, 3, b.seal_hash},
        {"lines across the pieces it is read in", across + "\n" + l1 + "\n" + across + l2 + "\n" + l2, true, 4,
         b.seal_hash},
        {"a line longer than a piece last", across + "\n" + l1 + "\n" + l2 + "\n" + across, false, 4, b.seal_hash},
        // The start-up reads the last line alone; the seal, which counts the
        // lines, refuses the chain.
        {"bytes that are not UTF-8 before the last line", "\xff\n" + l1 + "\n" + l2 + "\n", true, -1, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path data = dir / ("cold-" + std::to_string(n++));
        const fs::path chain_path = vault::hot_file(data, vault::kAuditChain, kSealDay);
        const fs::path anchor_path = vault::hot_file(data, vault::kAuditAnchor, kSealDay);
        fs::create_directories(chain_path.parent_path());
        ASSERT_TRUE(write_file_atomic(chain_path, c.text));
        // The anchor starts one seal behind, as if the program had stopped between writing a line
        // and updating the anchor.
        ASSERT_TRUE(write_file_atomic(anchor_path, a.seal_hash));

        auto rolled = audit::roll_anchor_forward(data);
        ASSERT_TRUE(rolled.ok()) << rolled.error();
        EXPECT_EQ(*rolled, c.rolled);
        EXPECT_EQ(read(anchor_path), c.rolled ? b.seal_hash : a.seal_hash);

        // The close's seal, on a copy of the folder, links as the counted one
        // does (it reads the chain's end alone, so bytes before that are not
        // its concern); a counted seal after it finds its place.
        const fs::path at_end = dir / ("end-" + std::to_string(n));
        // Copied after the roll but before any seal in this folder, so both ways of sealing start
        // from the same chain.
        fs::copy(data, at_end, fs::copy_options::recursive);
        ASSERT_TRUE(audit::seal_audit_event_at_end(at_end, {"audit.test.close"}));
        const std::string closed = read(vault::hot_file(at_end, vault::kAuditChain, kSealDay));
        // Starts the search before the final line feed to find the one that ends the previous
        // line. For a single line nothing is found, and adding one to that result wraps to 0,
        // which takes the whole text.
        auto closing = json::from_text<AuditLine>(closed.substr(closed.rfind('\n', closed.size() - 2) + 1));
        ASSERT_TRUE(closing.ok()) << closed;
        EXPECT_EQ(closing->event_type, "audit.test.close");
        // For the chain that is not UTF-8 the counted seal has no link to compare, but this one
        // reads the end alone and still reaches b.
        EXPECT_EQ(closing->previous_hash, c.position < 0 ? b.seal_hash : c.previous);
        EXPECT_EQ(read(vault::hot_file(at_end, vault::kAuditAnchor, kSealDay)), closing->seal_hash);
        auto counted = audit::seal_audit_event(at_end, {"audit.test.after"});
        // The counted seal reads the whole chain, so the bad bytes near its start refuse it even
        // after the closing seal went through.
        ASSERT_EQ(counted.ok(), c.position >= 0);
        if (counted) {
            // One higher than in the untouched folder, because the closing line now stands before
            // it.
            EXPECT_EQ(counted->chain_position, static_cast<uint64_t>(c.position) + 1);
            EXPECT_EQ(counted->previous_hash, closing->seal_hash);
        }

        auto next = audit::seal_audit_event(data, {"audit.test.after"});
        if (c.position < 0) {
            EXPECT_FALSE(next.ok());
            // A refused seal must not add to the chain or alter a byte of it.
            EXPECT_EQ(read(chain_path), c.text);
            continue;
        }
        ASSERT_TRUE(next.ok()) << next.error();
        EXPECT_EQ(next->chain_position, static_cast<uint64_t>(c.position));
        EXPECT_EQ(next->previous_hash, c.previous);
        // The reading kept its place: the seal after it comes next.
        auto after = audit::seal_audit_event(data, {"audit.test.after"});
        ASSERT_TRUE(after.ok()) << after.error();
        // Sealing again checks the count and link remembered from the first reading rather than a
        // new one.
        EXPECT_EQ(after->chain_position, next->chain_position + 1);
        EXPECT_EQ(after->previous_hash, next->seal_hash);
    }
}

// The process remembers its place in the chain, and a line from elsewhere makes that memory stale.
// Trusting it would link two lines to the same predecessor.
TEST_F(vault_seal, NoticesLinesAppendedByAnotherWriter) {
    SealReceipt first = seal();
    // A line written by some other process since our last seal.
    AuditLine other;
    other.event_type = "audit.other";
    // A time far earlier than the first seal's: links follow the order in the file, not the
    // timestamps.
    other.timestamp_ms = 5;
    other.device_hash = other.authenticator_hash = other.active_model_hash = other.route_model_hash =
        other.timestamp_hash = other.payload_hash = std::string(64, 'a');
    other.previous_hash = first.seal_hash;
    other.risk_tier = "low";
    // Computed last, because it covers fields set above, among them the previous hash.
    other.seal_hash = audit::compute_seal_hash(other);
    // Appends to the file directly, so the sealing code is not told about the line.
    ASSERT_TRUE(append_line(chain(), json::write_compact(other)).ok());
    SealReceipt next = seal();
    EXPECT_EQ(next.previous_hash, other.seal_hash);
    EXPECT_EQ(next.chain_position, 2u);
}

TEST_F(vault_seal, OneDateKeyPerSealAcrossMidnight) {
    // The clock passes midnight during the seal: the line's day follows its time.
    int64_t calls = 0;
    // The first reading is 23:59:59.999 and each later one is midnight or the next day. A day
    // taken from a second reading would put the line in the file for 2026-01-06.
    set_clock_for_tests([&calls] { return calls++ == 0 ? kSealNoon + 43199999 : kSealNoon + 43200000; });
    SealReceipt r = seal();
    EXPECT_EQ(r.timestamp_ms, static_cast<u128>(kSealNoon + 43199999));
    EXPECT_TRUE(fs::exists(chain()));
    EXPECT_EQ(read(anchor()), r.seal_hash);
}

// The timestamp has no sign, so a negative clock is raised to 0 before it is hashed and before the
// day is chosen, giving 1970-01-01.
TEST_F(vault_seal, ClockBefore1970SealsAtZero) {
    pin(-5000);
    SealReceipt r = seal();
    EXPECT_EQ(r.timestamp_ms, 0u);
    EXPECT_EQ(r.timestamp_hash, sha256_hex("0"));
    EXPECT_TRUE(fs::exists(vault::hot_file(dir.path(), vault::kAuditChain, "1970-01-01")));
}

TEST_F(vault_seal, KernelLogMirrorsEachSealAndItsFailureIsIgnored) {
    AuditSealRequest r;
    // Written raw, the line feed would begin a second heading that looks like an entry of its own.
    r.event_type = "audit.x\n## forged - entry";
    SealReceipt s = audit::seal_audit_event(dir.path(), r).value();
    std::string log = read(audit::kernel_log_path(dir.path()));
    std::string header =
        "# Ormalux Kernel Log\n\nThis markdown log is a developer-readable mirror of audit vault seals. The audit "
        "vault remains the source of truth.\n\nDo not store raw passwords, Auth IDs, API keys, tokens, SSH keys, or "
        "secrets here.\n";
    ASSERT_EQ(log.substr(0, header.size()), header);
    std::string entry = log.substr(header.size());
    // The line feed appears as a backslash and an n, so the heading stays on one line; the
    // expected text is 48 characters long.
    EXPECT_EQ(entry.substr(0, 48), "\n## 1767614400000 - audit.x\\n## forged - entry\n\n");
    EXPECT_NE(entry.find("- approved: `true`\n- device_hash: `" + s.device_hash + "`\n"), std::string::npos);
    EXPECT_NE(entry.find("- seal_hash: `" + s.seal_hash + "`\n"), std::string::npos);
    size_t headings = 0;
    // Counts headings at the start of a line; the escaped one does not match, which leaves the
    // real entry.
    for (size_t at = log.find("\n## "); at != std::string::npos; at = log.find("\n## ", at + 1)) ++headings;
    EXPECT_EQ(headings, 1u) << "the line feed in the event type forged no entry";

    // A file where the logs folder belongs: the mirror fails, the seal does not.
    fs::remove_all(dir / "logs");
    std::ofstream(dir / "logs") << "x";
    // The log is only a mirror, so a seal must not fail because its copy could not be written.
    EXPECT_TRUE(audit::seal_audit_event(dir.path(), r).ok());
}

// The header is written when the log is created and at no other time, even if an existing file
// lacks it.
TEST_F(vault_seal, KernelLogIsNeverGivenAHeaderLate) {
    fs::create_directories(dir / "logs");
    std::ofstream(dir / "logs" / "kernel-log.md") << "existing";
    auto checked = audit::ensure_kernel_log_checked(dir.path());
    ASSERT_TRUE(checked.ok());
    // The second part of the answer tells whether this call created the file.
    EXPECT_FALSE(checked->second);
    seal();
    // The entry's leading line feed also ends the old text, which had none.
    EXPECT_EQ(read(dir / "logs" / "kernel-log.md").substr(0, 12), "existing\n## ");

    TempDir fresh;
    auto created = audit::ensure_kernel_log_checked(fresh.path());
    ASSERT_TRUE(created.ok());
    EXPECT_TRUE(created->second);
    EXPECT_EQ(read(created->first).substr(0, 21), "# Ormalux Kernel Log\n");
}

// Each step puts its own prefix before the system's message, so the error tells which one failed.
TEST_F(vault_seal, FailuresNameTheirStep) {
    // The hot folder cannot be created: a file stands where vault/ belongs.
    std::ofstream(dir / "vault") << "x";
    auto r = audit::seal_audit_event(dir.path(), AuditSealRequest{"audit.x"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Failed to create audit directory: ", 0), 0u) << r.error();

    TempDir other;
    // Creates the chain path itself as a folder, so making the directories succeeds and opening
    // the file is what fails.
    fs::create_directories(
        vault::hot_file(other.path(), vault::kAuditChain, kSealDay));  // a folder named like the chain
    auto opened = audit::seal_audit_event(other.path(), AuditSealRequest{"audit.x"});
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), "Failed to open audit chain: Is a directory");
}

// Opening a FIFO for writing can wait forever for a reader, and bytes put in one are not stored,
// so the seal must refuse it before writing.
TEST_F(vault_seal, ASealIntoAFifoInThePlaceOfTheChainFailsAndNothingEntersIt) {
    ormalux::testing::make_fifo(chain());
    // Runs the seal under a ten-second limit; an empty result means it never came back, so a hang
    // becomes a failed test.
    auto r = ormalux::testing::returns_within(chain(), std::chrono::seconds(10), [&] {
        return audit::seal_audit_event(dir.path(), AuditSealRequest{"audit.x"});
    });
    ASSERT_TRUE(r) << "the seal blocked on a FIFO";
    ASSERT_FALSE(r->ok()) << "a line written into a FIFO was answered as sealed";
    EXPECT_EQ(r->error(), "Failed to open audit chain: not a regular file (a FIFO)");
    // Nothing waits in the pipe, and no anchor claims a line.
    int fd = ::open(chain().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char c;
    // With no writer and no data a read without blocking gives 0 or an error; a result of 1 would
    // mean part of a line had gone in.
    EXPECT_LE(::read(fd, &c, 1), 0);
    ::close(fd);
    // An anchor here would name a seal that is in no chain.
    EXPECT_FALSE(fs::exists(anchor()));
}

namespace {

void seal_many(const fs::path& data_dir, int threads, int per_thread) {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            // A failed assertion ends this thread's work but not the others; the failure is
            // recorded for the whole test.
            for (int i = 0; i < per_thread; ++i) ASSERT_TRUE(audit::seal_audit_event(data_dir, {"audit.load"}).ok());
        });
    // The threads refer to this function's arguments, so they must finish before it returns.
    for (auto& th : pool) th.join();
}

}  // namespace

// Locks inside one process cannot order writers in another, so this load needs both kinds of
// exclusion to hold. A lost race would show as two lines with one predecessor, or as a missing
// line.
TEST_F(vault_seal, EightThreadsInEachOfTwoProcessesKeepOneChain) {
    set_clock_for_tests(nullptr);  // both processes on the real clock, as in use
    // Forked while no worker threads are running yet, so the child does not inherit a lock held by
    // a thread it lacks.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        seal_many(dir.path(), 8, 200);
        // Leaves without running destructors, so the child does not delete the temporary folder
        // the parent is still using. The exit status carries its failures, which the parent cannot
        // see otherwise.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    seal_many(dir.path(), 8, 200);
    int status = 0;
    // The chain is complete only once the child has ended, so verification must wait for it.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto verified = audit::verify_audit_vault(dir.path());
    ASSERT_TRUE(verified.ok()) << verified.error();
    EXPECT_TRUE(*verified);
    std::string text = read(vault::hot_file(dir.path(), vault::kAuditChain, vault::today_key()));
    // Two processes, eight threads and 200 seals each make 3200 lines. The count is needed beside
    // the verification, since a chain with fewer seals could still link correctly.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3200);
}
