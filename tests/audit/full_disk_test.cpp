// Seals on a disk that fills up: a seal that answers an error leaves the
// chain, its anchor and the kernel log as they were, and no failed write is
// ever read as tampering, while the disk stays full or after space is freed.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "audit/chain_verify.h"
#include "audit/kernel_log.h"
#include "audit/privacy_filter_seal.h"
#include "audit/seal.h"
#include "records/audit_chain.h"
#include "support/child_process.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/sys.h"
#include "vault/line_text.h"
#include "vault/vault_layout.h"

using namespace ormalux;
namespace fs = std::filesystem;

namespace {

// The three files a seal writes, as bytes.
struct SealedFiles {
    std::string chain, anchor, kernel_log;
    bool operator==(const SealedFiles&) const = default;
};

SealedFiles files_of(const fs::path& data) {
    const std::string day = vault::today_key();
    auto text = [](const fs::path& p) {
        auto t = read_file(p);
        return t ? *t : std::string();
    };
    return {text(vault::hot_file(data, vault::kAuditChain, day)), text(vault::hot_file(data, vault::kAuditAnchor, day)),
            text(audit::kernel_log_path(data))};
}

std::vector<AuditLine> lines_of(const std::string& chain) {
    std::vector<AuditLine> out;
    vault::for_each_line(chain, [&](std::string_view l) {
        if (auto line = json::from_text<AuditLine>(l)) out.push_back(std::move(*line));
    });
    return out;
}

// Runs the crash child with the disk filling at `point` (two seals); their
// answers, one a line.
std::vector<std::string> seal_twice_filling_at(const fs::path& data, const std::string& point) {
    auto child = ormalux::testing::spawn_child({ORMALUX_CRASH_CHILD, data.string(), point, "full"}, {}, true);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = sys::read_some(child.out, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(child.out);
    EXPECT_EQ(ormalux::testing::wait_exit(child.pid, std::chrono::seconds(30)), 0) << out;
    std::vector<std::string> answers;
    vault::for_each_line(out, [&](std::string_view l) { answers.emplace_back(l); });
    return answers;
}

// The seal after space came back links from the last line that stands.
void expect_next_seal_links(const fs::path& data, const SealedFiles& before) {
    auto next = audit::seal_audit_event(data, {"audit.after.space"});
    ASSERT_TRUE(next) << next.error();
    const auto had = lines_of(before.chain), now = lines_of(files_of(data).chain);
    ASSERT_EQ(now.size(), had.size() + 1);
    EXPECT_EQ(now.back().previous_hash, had.back().seal_hash);
    EXPECT_EQ(audit::verify_audit_vault(data).value(), true);
}

}  // namespace

TEST(audit_full_disk, ASealThatFailsAtAnyWriteLeavesTheFilesAsTheyWere) {
    struct Case {
        const char* point;
        const char* answer;  // the start of both seals' answers
        bool sealed;         // the kernel log is a mirror: its failure fails no seal
    };
    const Case cases[] = {
        {"seal.before_chain_append", "Failed to write audit chain: ", false},
        {"seal.after_chain_append", "Failed to write audit anchor: ", false},
        {"seal.before_kernel_log", "ok", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        ormalux::testing::TempDir dir;
        ASSERT_TRUE(audit::seal_audit_event(dir.path(), {"audit.first"}));
        const SealedFiles before = files_of(dir.path());

        auto answers = seal_twice_filling_at(dir.path(), c.point);
        ASSERT_EQ(answers.size(), 2u);
        for (const auto& a : answers) EXPECT_EQ(a.rfind(c.answer, 0), 0u) << a;
        const SealedFiles after = files_of(dir.path());
        EXPECT_EQ(after.kernel_log, before.kernel_log) << "no torn entry stays in the kernel log";
        if (c.sealed) {
            EXPECT_EQ(lines_of(after.chain).size(), 3u);
        } else {
            EXPECT_EQ(after.chain, before.chain);
            EXPECT_EQ(after.anchor, before.anchor);
        }
        EXPECT_EQ(audit::verify_audit_vault(dir.path()).value(), true);
        expect_next_seal_links(dir.path(), after);
    }
}

using ormalux::testing::SmallDisk;

TEST(audit_full_disk, OnAFullTmpfsSealsFailCleanlyAndVerificationHolds) {
    SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.why();
    ASSERT_TRUE(audit::seal_audit_event(disk.data(), {"audit.first"}));
    const SealedFiles before = files_of(disk.data());

    disk.fill();
    for (int i = 0; i < 2; ++i) {
        auto failed = audit::seal_audit_event(disk.data(), {"audit.on.full.disk"});
        ASSERT_FALSE(failed);
        EXPECT_NE(failed.error().find("No space left on device"), std::string::npos) << failed.error();
        EXPECT_TRUE(files_of(disk.data()) == before);
        EXPECT_EQ(audit::verify_audit_vault(disk.data()).value(), true);
    }

    fs::remove(disk.filler());
    expect_next_seal_links(disk.data(), before);
}

// A seal cut off before its anchor, found by a verification while the disk is
// full: the anchor cannot be rolled forward now, and the chain is still whole.
TEST(audit_full_disk, ACutOffSealOnAFullDiskIsNotReportedAsTampering) {
    SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.why();
    fs::create_directories(disk.data());
    auto child =
        ormalux::testing::spawn_child({ORMALUX_CRASH_CHILD, disk.data().string(), "seal.after_chain_append"}, {}, true);
    char mark = 0;
    ASSERT_EQ(sys::read_some(child.out, &mark, 1), 1);
    ::close(child.out);
    ::kill(child.pid, SIGKILL);
    (void)ormalux::testing::wait_exit(child.pid, std::chrono::seconds(10));
    const SealedFiles cut = files_of(disk.data());
    ASSERT_EQ(lines_of(cut.chain).size(), 2u);

    disk.fill();
    EXPECT_EQ(audit::verify_audit_vault(disk.data()).value(), true);
    EXPECT_FALSE(audit::seal_audit_event(disk.data(), {"audit.on.full.disk"}));
    EXPECT_EQ(files_of(disk.data()).chain, cut.chain);
    EXPECT_EQ(audit::verify_audit_vault(disk.data()).value(), true);

    fs::remove(disk.filler());
    EXPECT_EQ(audit::verify_audit_vault(disk.data()).value(), true);
    EXPECT_EQ(files_of(disk.data()).anchor, lines_of(cut.chain).back().seal_hash);
}

// A privacy seal whose record of what left does not fit: the seal answers the
// failure, and its chain line, anchor, kernel log entry and metadata are not
// there; with space again the same seal stores both, the metadata naming the
// chain line.
TEST(audit_full_disk, APrivacySealWhoseMetadataDoesNotFitIsNotAnswered) {
    SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.why();
    PrivacyFilterSealRequest request;
    request.event_type = "audit.privacy_filter.exchange";
    request.inference_model = "model-a";
    request.scrubber_model = "scrubber-a";
    request.route_destination = "external";
    request.injection_guard_model = std::string(audit::kInjectionGuardOff);
    ASSERT_TRUE(audit::privacy_filter_seal_event(disk.data(), request));
    const std::string day = vault::today_key();
    const fs::path meta = vault::hot_file(disk.data(), vault::kAuditMeta, day);
    const SealedFiles before = files_of(disk.data());
    const std::string meta_before = read_file(meta).value();

    request.web_search_payload = json::Value(std::string(20 * 1024, 'w'));
    disk.fill();
    disk.free_bytes(8 * 1024);
    for (int i = 0; i < 2; ++i) {
        auto failed = audit::privacy_filter_seal_event(disk.data(), request);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().rfind("Failed to store audit metadata: ", 0), 0u) << failed.error();
        EXPECT_NE(failed.error().find("No space left on device"), std::string::npos) << failed.error();
        EXPECT_TRUE(files_of(disk.data()) == before);
        EXPECT_EQ(read_file(meta).value(), meta_before);
        EXPECT_EQ(audit::verify_audit_vault(disk.data()).value(), true);
    }

    fs::remove(disk.filler());
    auto sealed = audit::privacy_filter_seal_event(disk.data(), request);
    ASSERT_TRUE(sealed) << sealed.error();
    auto entries = audit::vault_read_meta_for_date(disk.data(), day).value();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.back().seal_hash, sealed->seal_hash);
    EXPECT_EQ(entries.back().payload, audit::privacy_filter_payload(request));
    EXPECT_EQ(lines_of(files_of(disk.data()).chain).back().seal_hash, sealed->seal_hash);
    EXPECT_EQ(audit::verify_audit_vault(disk.data()).value(), true);
}
