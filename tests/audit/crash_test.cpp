// A sealing process killed between its chain line and its anchor: the state
// it leaves, and the three places that repair it (start-up, verification, the
// next seal).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "audit/chain_verify.h"
#include "audit/kernel_log.h"
#include "audit/privacy_filter_seal.h"
#include "audit/seal.h"
#include "lib.h"
#include "records/audit_chain.h"
#include "records/json/record.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/hash.h"
#include "vault/line_text.h"
#include "vault/vault_layout.h"

// POSIX leaves this declaration to the program; it hands the child this process's environment.
extern char** environ;

using namespace ormalux;
namespace fs = std::filesystem;

namespace {

// Each test stops a real sealing process at a named fault point, then reads the files it left.
// Start-up, verification or a further seal then runs in the test process on the same folder.
class audit_crash : public ::testing::Test {
protected:
    ormalux::testing::TempDir dir;
    // Taken once per test, so that chain and anchor are looked up under the same day.
    const std::string day = vault::today_key();
    fs::path chain() const { return vault::hot_file(dir.path(), vault::kAuditChain, day); }
    fs::path anchor() const { return vault::hot_file(dir.path(), vault::kAuditAnchor, day); }

    // Runs the child (in `mode`) until it stands at `point`, then kills it
    // with SIGKILL.
    void kill_child_at(const std::string& point, std::string mode = "stop") {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        // argv wants writable strings, so these copies must live until the spawn returns.
        std::string exe = ORMALUX_CRASH_CHILD, data = dir.path().string();
        char* argv[] = {exe.data(), data.data(), const_cast<char*>(point.c_str()), mode.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        char mark = 0;
        // Blocks until the child writes its one byte at the point. The parent's write end is
        // closed by now, so a child that exits early gives end of file and n is 0 instead of a
        // hang.
        ssize_t n = ::read(out[0], &mark, 1);
        ::close(out[0]);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Checked only after the kill and the wait, so a failure here leaves no child running.
        ASSERT_EQ(n, 1) << "the child never reached " << point;
        // A child that had already ended by itself would show an exit code instead, and the state
        // on disk would not be that of a cut-off seal.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }

    // Lines that do not parse are skipped, so the size counts readable records, not lines of text.
    std::vector<AuditLine> lines() const {
        std::vector<AuditLine> out;
        vault::for_each_line(read_file(chain()).value(), [&](std::string_view l) {
            if (auto line = json::from_text<AuditLine>(l)) out.push_back(std::move(*line));
        });
        return out;
    }
    // A log that does not exist yet reads as empty, so searching it for a note simply finds
    // nothing.
    std::string kernel_log() const {
        auto text = read_file(audit::kernel_log_path(dir.path()));
        return text ? *text : std::string();
    }
};

constexpr std::string_view kRolled = "audit.vault.anchor_rolled_forward";

}  // namespace

TEST_F(audit_crash, ASealCutOffBeforeItsAnchorIsRolledForwardInsteadOfReportedAsTampering) {
    struct Repair {
        const char* name;
        std::function<void(const fs::path&)> run;
    };
    const Repair repairs[] = {
        {"start-up", [](const fs::path& d) { setup_hook(d).wait(); }},
        {"verification", [](const fs::path& d) { (void)audit::verify_audit_vault(d); }},
        {"next seal", [](const fs::path& d) { ASSERT_TRUE(audit::seal_audit_event(d, {"audit.after.crash"})); }},
    };
    for (const auto& repair : repairs) {
        SCOPED_TRACE(repair.name);
        // The rounds share one folder. Without this the next child would add to the repaired
        // chain, and the count of two lines below would be wrong.
        fs::remove_all(dir.path() / "vault");
        fs::remove_all(dir.path() / "logs");
        kill_child_at("seal.after_chain_append");

        // What the kill leaves: two lines, the anchor naming the first.
        auto cut = lines();
        ASSERT_EQ(cut.size(), 2u);
        const std::string stale = read_file(anchor()).value();
        EXPECT_EQ(stale, cut[0].seal_hash);
        // Checked against the stale anchor the chain fails, which shows that there is something to
        // repair.
        EXPECT_FALSE(audit::verify_chain_text(read_file(chain()).value(), &stale, nullptr));
        EXPECT_EQ(kernel_log().find(kRolled), std::string::npos);

        repair.run(dir.path());
        auto after = lines();
        EXPECT_EQ(read_file(anchor()).value(), after.back().seal_hash);
        // Only the next seal adds a third line. It must link from the cut-off line, not from the
        // one the stale anchor names; the other two repairs leave two lines.
        if (after.size() == 3) {
            EXPECT_EQ(after[2].previous_hash, cut[1].seal_hash);
        }
        EXPECT_EQ(audit::verify_audit_vault(dir.path()).value(), true);
        std::string log = kernel_log();
        size_t note = log.find(kRolled);
        ASSERT_NE(note, std::string::npos) << log;
        // Searching from the note on ties both hashes to this repair: the old anchor is the first
        // line's seal and the new one the second's.
        EXPECT_NE(log.find("- stale_anchor: `" + cut[0].seal_hash + "`\n- anchor: `" + cut[1].seal_hash + "`", note),
                  std::string::npos)
            << log;
    }
}

// A privacy seal killed on its way, before or after its chain line: the next
// start leaves a chain that verifies, and every line of it that the seal
// wrote has the metadata of what left.
TEST_F(audit_crash, APrivacySealKilledOnItsWayLeavesNoLineWithoutItsMetadata) {
    // The first privacy seal is complete in both rounds. Killed before the append, the second
    // leaves no chain line; killed after it, a line that the anchor does not name yet.
    for (const char* point : {"seal.before_chain_append", "seal.after_chain_append"}) {
        SCOPED_TRACE(point);
        fs::remove_all(dir.path() / "vault");
        fs::remove_all(dir.path() / "logs");
        kill_child_at(point, "privacy");

        setup_hook(dir.path()).wait();
        EXPECT_EQ(audit::verify_audit_vault(dir.path()).value(), true);
        auto sealed = lines();
        ASSERT_FALSE(sealed.empty());
        EXPECT_EQ(read_file(anchor()).value(), sealed.back().seal_hash);
        auto meta = audit::vault_read_meta_for_date(dir.path(), day).value();
        // Goes from chain lines to metadata, not back: each line needs an entry with its seal hash
        // whose compact payload hashes to the line's payload hash. An entry without a line would
        // not fail here.
        for (const auto& line : sealed) {
            bool kept = false;
            for (const auto& entry : meta)
                kept = kept || (entry.seal_hash == line.seal_hash &&
                                sha256_hex(json::write_compact(entry.payload)) == line.payload_hash);
            EXPECT_TRUE(kept) << "no metadata for the line at " << static_cast<uint64_t>(line.timestamp_ms);
        }
        // Once the chain is well again, the next privacy seal keeps both.
        PrivacyFilterSealRequest next{"audit.ai_chat.receive"};
        next.injection_guard_model = std::string(audit::kInjectionGuardOff);
        auto receipt = audit::privacy_filter_seal_event(dir.path(), next);
        ASSERT_TRUE(receipt) << receipt.error();
        EXPECT_EQ(receipt->previous_hash, sealed.back().seal_hash);
        // The new entry has to be the last one and name the new chain line, so chain and metadata
        // are in step again.
        EXPECT_EQ(audit::vault_read_meta_for_date(dir.path(), day).value().back().seal_hash, receipt->seal_hash);
    }
}

TEST_F(audit_crash, ALastLineThatDoesNotChainFromTheAnchorIsNotRolledOver) {
    kill_child_at("seal.after_chain_append");
    const std::string stale = read_file(anchor()).value();
    // The cut-off line altered afterwards: its seal no longer recomputes.
    std::string text = read_file(chain()).value();
    size_t at = text.rfind("audit.crash.cut_off");
    ASSERT_NE(at, std::string::npos);
    // Both names are 19 characters long, so the record still parses and only its content differs
    // from what was sealed.
    text.replace(at, 19, "audit.crash.forged!");
    ASSERT_TRUE(write_file_atomic(chain(), text));

    setup_hook(dir.path()).wait();
    // An anchor that lags by one line is repaired only when that line's seal recomputes. Here it
    // does not, so the anchor stays, no note is logged and the chain is reported as broken.
    EXPECT_EQ(audit::verify_audit_vault(dir.path()).value(), false);
    EXPECT_EQ(read_file(anchor()).value(), stale);
    EXPECT_EQ(kernel_log().find(kRolled), std::string::npos);
}

TEST_F(audit_crash, StartUpRemovesTemporaryFilesLeftByACrash) {
    const fs::path hot = vault::hot_dir(dir.path());
    fs::create_directories(hot);
    fs::create_directories(dir.path() / "personas");
    // All four end in .tmp- and twelve lowercase hexadecimal digits, one in each folder that
    // start-up is expected to sweep.
    const fs::path left[] = {hot / "audit-anchor-2026-01-05.bin.tmp-0123456789ab",
                             dir.path() / "deep-freeze-state.json.tmp-fedcba987654",
                             dir.path() / "vault" / "provider-keys-manifest.json.tmp-fedcba987654",
                             dir.path() / "personas" / "fox.json.tmp-00000000000a"};
    // Near misses that must survive: too few digits, uppercase digits, and a chain file without
    // the suffix.
    const fs::path kept[] = {hot / "notes.tmp-0123", hot / "x.tmp-0123456789AB",
                             hot / ("audit-chain-" + vault::today_key() + ".jsonl")};
    for (const auto& p : left) std::ofstream(p) << "half";
    for (const auto& p : kept) std::ofstream(p) << "mine";
    // The name fits the pattern, but it is a folder, and the sweep may remove files only.
    fs::create_directory(dir.path() / "vault" / "folder.tmp-0123456789cd");
    setup_hook(dir.path()).wait();
    for (const auto& p : left) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::is_directory(dir.path() / "vault" / "folder.tmp-0123456789cd"));
}

namespace {

// Looks in this one folder, not below it, and takes any name with .tmp- in it, so it would also
// show a leftover that the stricter sweep passes over.
std::vector<fs::path> temporaries_in(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".tmp-") != std::string::npos) out.push_back(e.path());
    return out;
}

}  // namespace

// Another program on the same folder saves the state document while the
// window starts: its temporary file stays through the start-up, and the save
// ends well.
TEST_F(audit_crash, StartUpLeavesTheTemporaryFileOfAWriterAtWork) {
    auto child = ormalux::testing::spawn_child(
        {ORMALUX_CRASH_CHILD, dir.path().string(), "atomic_write.before_rename", "save"}, {}, true, true);
    char mark = 0;
    // Once this byte arrives the child stands before its rename, so the temporary file exists and
    // its writer is alive during the start-up below.
    ASSERT_EQ(::read(child.out, &mark, 1), 1);
    ASSERT_EQ(temporaries_in(dir.path()).size(), 1u);

    setup_hook(dir.path()).wait();
    EXPECT_EQ(temporaries_in(dir.path()).size(), 1u);

    // One byte is enough: the child reads a single one and then goes on to its rename.
    ASSERT_EQ(::write(child.in, "go", 1), 1);
    ::close(child.in);
    ::close(child.out);
    // The child exits with 0 only if its save succeeded; had start-up removed the file, the rename
    // would have failed and the code would be 4.
    EXPECT_EQ(ormalux::testing::wait_exit(child.pid, std::chrono::seconds(10)), 0);
    EXPECT_EQ(read_file(dir.path() / "deep-freeze-state.json").value(), "{}");
    EXPECT_TRUE(temporaries_in(dir.path()).empty());
}

// A writer killed before its rename holds nothing any more: the next start
// removes its file (here the anchor's, in the hot folder).
TEST_F(audit_crash, StartUpRemovesTheTemporaryFileOfAWriterThatDied) {
    // The child arms the point after its first seal, so that seal's own atomic writes pass and the
    // second seal is the one stopped.
    kill_child_at("atomic_write.before_rename");
    const fs::path hot = vault::hot_dir(dir.path());
    ASSERT_EQ(temporaries_in(hot).size(), 1u);
    setup_hook(dir.path()).wait();
    EXPECT_TRUE(temporaries_in(hot).empty());
    // The second chain line was already written when the child died, so a true answer also needs
    // the anchor moved forward, not just the leftover removed.
    EXPECT_EQ(audit::verify_audit_vault(dir.path()).value(), true);
}
