/*
 * Runs workspace self-healing on a real temporary folder: the first part creates missing folders
 * and files, the second verifies the audit chain and adds to the same report. The tests start from
 * an empty, a damaged or a blocked data folder, or from a chain altered after sealing, and compare
 * the report with what is on disk. Several heal twice, since a repeated run must not report or
 * create again what already exists.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

#include "audit/seal.h"
#include "services/system/self_healing.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "workspace/deep_freeze_state.h"

using namespace ormalux;
namespace fs = std::filesystem;

namespace {

// Both parts in a row, as the command runs them.
Result<records::SelfHealingReport> run_self_healing(const AppHandle& app) {
    // A failure here returns at once, so the chain is checked only after the items exist; the
    // report moves on into the second part.
    ORMA_ASSIGN_OR_RETURN(auto so_far, services::system::make_missing_items(app));
    return services::system::check_audit_chain(std::move(so_far));
}

// The fixture leaves the data folder itself uncreated, which lets a test put a plain file in its
// place. tmp has to stay declared before app, whose initializer reads its path.
class WorkspaceSelfHealing : public ::testing::Test {
protected:
    ormalux::testing::TempDir tmp;
    fs::path root() const { return tmp.path() / "data"; }
    ormalux::testing::RecordingAppHandle app{tmp.path() / "data"};
    std::string p(const std::string& rel) const { return (root() / rel).string(); }
    // On failure the test is marked failed and goes on with an empty report, so that no caller
    // dereferences an error.
    records::SelfHealingReport heal() {
        auto report = run_self_healing(app);
        EXPECT_TRUE(report) << report.error();
        return report ? *report : records::SelfHealingReport{};
    }
    // Takes the first match at any depth below vault and does not compare dates. The hyphen after
    // "chain" keeps the older audit-chain.jsonl from matching. An empty path means that no chain
    // was found.
    fs::path today_chain() const {
        for (const auto& e : fs::recursive_directory_iterator(root() / "vault")) {
            if (e.path().filename().string().rfind("audit-chain-", 0) == 0) return e.path();
        }
        return {};
    }
};

}  // namespace

TEST_F(WorkspaceSelfHealing, EmptyDataFolderGetsEveryItemInOrder) {
    auto report = heal();
    EXPECT_TRUE(report.repaired);
    EXPECT_TRUE(report.audit_vault_clean);
    EXPECT_TRUE(report.warnings.empty());
    // The order matters as well as the content: folders come before files, as logs must exist
    // before kernel-log.md can be written into it.
    EXPECT_EQ(report.created, (std::vector<std::string>{p("vault"), p("security"), p("logs"), p("recovery"),
                                                        p("deep-freeze-state.json"), p("logs/kernel-log.md")}));
    // No file of the older vault layout, which the next start would migrate.
    EXPECT_FALSE(fs::exists(root() / "vault" / "audit-chain.jsonl"));
    EXPECT_FALSE(fs::exists(root() / "vault" / "audit-anchor.bin"));
    EXPECT_EQ(fs::file_size(root() / "deep-freeze-state.json"), 0u);
    // The empty document it leaves loads as the default one.
    auto state = workspace::load_deep_freeze_state(app);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(*state, records::default_deep_freeze_state());

    auto again = heal();
    EXPECT_FALSE(again.repaired);
    EXPECT_TRUE(again.created.empty());
    EXPECT_TRUE(again.warnings.empty());
    EXPECT_EQ(json::write_compact(again), R"({"repaired":false,"auditVaultClean":true,"warnings":[],"created":[]})");
}

TEST_F(WorkspaceSelfHealing, DamagedFolderGetsOnlyWhatIsMissing) {
    heal();
    fs::remove_all(root() / "security");
    fs::remove(root() / "logs" / "kernel-log.md");
    // This text is no valid state document, yet it must survive: a file is created when it is
    // absent, never because of what it contains.
    std::ofstream(root() / "deep-freeze-state.json") << "kept as it is";
    auto report = heal();
    EXPECT_TRUE(report.repaired);
    EXPECT_EQ(report.created, (std::vector<std::string>{p("security"), p("logs/kernel-log.md")}));
    EXPECT_EQ(*read_file(root() / "deep-freeze-state.json"), "kept as it is");
}

TEST_F(WorkspaceSelfHealing, ChainThatDoesNotVerifyLeavesTheRecoveryMarker) {
    heal();
    AuditSealRequest req;
    req.event_type = "audit.test.one";
    ASSERT_TRUE(audit::seal_audit_event(root(), req));
    req.event_type = "audit.test.two";
    ASSERT_TRUE(audit::seal_audit_event(root(), req));
    EXPECT_TRUE(heal().audit_vault_clean);

    fs::path chain = today_chain();
    ASSERT_FALSE(chain.empty());
    std::string text = *read_file(chain);
    // The replacement has the same 14 characters, so the file keeps its length and stays readable
    // text; only the sealed content differs.
    text.replace(text.find("audit.test.one"), 14, "audit.test.ONE");
    std::ofstream(chain, std::ios::binary | std::ios::trunc) << text;

    // Here repaired means that something was created, namely the marker file. The chain itself
    // stays as it was.
    auto report = heal();
    EXPECT_FALSE(report.audit_vault_clean);
    EXPECT_TRUE(report.repaired);
    EXPECT_EQ(report.warnings, std::vector<std::string>{std::string(services::system::kVaultWarning)});
    EXPECT_EQ(report.created, std::vector<std::string>{p("recovery/audit-vault-review-required.txt")});
    EXPECT_EQ(*read_file(root() / "recovery" / "audit-vault-review-required.txt"),
              "Ormalux detected an audit vault verification mismatch. The app may continue, but prior audit "
              "history must be reviewed before being trusted.\n");

    // The marker exists by now, so nothing is created and repaired is false, but the warning
    // returns for as long as the chain does not verify.
    auto later = heal();
    EXPECT_FALSE(later.audit_vault_clean);
    EXPECT_FALSE(later.repaired);
    EXPECT_EQ(later.warnings.size(), 1u);
    EXPECT_TRUE(later.created.empty());
}

TEST_F(WorkspaceSelfHealing, AChainThatIsNotTextIsReportedNotClean) {
    ASSERT_TRUE(audit::seal_audit_event(root(), {"audit.test.one"}));
    fs::path chain = today_chain();
    ASSERT_FALSE(chain.empty());
    // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it, so the added line is not
    // valid text.
    std::ofstream(chain, std::ios::binary | std::ios::app) << "\xc3\x28\n";
    auto report = heal();
    EXPECT_FALSE(report.audit_vault_clean);
    EXPECT_EQ(report.warnings, std::vector<std::string>{std::string(services::system::kVaultWarning)});
}

TEST_F(WorkspaceSelfHealing, AFolderThatCannotBeCreatedEndsTheRun) {
    // A regular file at this path makes it impossible to create vault below it. That ends the run
    // with an error instead of a warning in the report.
    std::ofstream(root()) << "a file where the data folder belongs";
    auto report = run_self_healing(app);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().rfind("Failed to create directory " + p("vault") + ": ", 0), 0u) << report.error();
}

// Self-healing runs whenever the page asks, also while another program on
// the same folder is saving: the copies of writers that died go (one may hold
// what has been deleted since), the one a writer at work holds locked stays.
TEST_F(WorkspaceSelfHealing, TemporaryFilesOfWritersThatDiedGoAndAWritersAtWorkStays) {
    fs::create_directories(root() / "vault");
    // One leftover lies in the data folder and one in vault, so both places have to be swept.
    const fs::path died[] = {root() / "deep-freeze-state.json.tmp-0123456789ab",
                             root() / "vault" / "provider-keys-manifest.json.tmp-fedcba987654"};
    for (const auto& t : died) std::ofstream(t) << "half";
    const fs::path at_work = root() / "personas.json.tmp-00000000000a";
    std::ofstream(at_work) << "half";
    // A flock belongs to the open file description, so a separate open of the file meets the lock
    // even from this same process.
    const int held = ::open(at_work.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    heal();
    for (const auto& t : died) EXPECT_FALSE(fs::exists(t)) << t;
    EXPECT_TRUE(fs::exists(at_work));
    ::close(held);
}
