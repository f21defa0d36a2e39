// Self-healing as the page calls it: the folders and files come first, in call
// order, while the check of today's chain (seconds on a long day) holds up
// nothing but the seals, and judges the chain as it was at the call.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

#include "audit/chain_verify.h"
#include "audit/seal.h"
#include "commands/register_all.h"
#include "lib.h"
#include "records/audit_chain.h"
#include "support/closed_endpoints.h"
#include "support/command_harness.h"
#include "support/vault_days.h"
#include "util/files.h"
#include "util/unique_fd.h"
#include "vault/vault_layout.h"

namespace ormalux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool ready(std::future<testing::CallResult>& f, std::chrono::milliseconds within) {
    return f.wait_for(within) == std::future_status::ready;
}

class SelfHealingCommand : public ::testing::Test {
protected:
    // In memory: the long day below is 2.2 GB.
    testing::CommandHarness h{[](bridge::Dispatcher& d) { register_all_commands(d, testing::closed_endpoints()); },
                              testing::memory_temp_root()};
    fs::path data() const { return h.dir.path(); }
    fs::path chain() const { return vault::hot_file(data(), vault::kAuditChain, vault::today_key()); }
    fs::path anchor() const { return vault::hot_file(data(), vault::kAuditAnchor, vault::today_key()); }

    void SetUp() override {
        ASSERT_TRUE(h.invoke("run_self_healing", json::Object{}).ok);
        ASSERT_TRUE(audit::seal_audit_event(data(), {"audit.test.one"}));
        ASSERT_TRUE(audit::seal_audit_event(data(), {"audit.test.two"}));
    }

    // Another holder of the chain's lock (a second process sealing, say): the
    // check waits on it for as long as the test likes, as a long day's
    // reading would.
    void hold_chain() {
        held = UniqueFd(::open(chain().c_str(), O_RDONLY));
        ASSERT_TRUE(held.valid());
        ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    }
    void release_chain() { held = UniqueFd(); }

    UniqueFd held;
};

TEST_F(SelfHealingCommand, TheStateLoadsWhileTheChainIsStillBeingChecked) {
    fs::remove(data() / "deep-freeze-state.json");
    fs::remove_all(data() / "recovery");
    hold_chain();
    auto healing = h.start("run_self_healing", json::Object{});
    auto load = h.start("load_deep_freeze_state", json::Object{});

    ASSERT_TRUE(ready(load, 10s)) << "the state waited for the check of the chain";
    EXPECT_FALSE(ready(healing, 0ms));
    EXPECT_TRUE(load.get().ok);
    // What self-healing makes was made before the load ran.
    EXPECT_TRUE(fs::is_directory(data() / "recovery"));
    EXPECT_TRUE(fs::exists(data() / "deep-freeze-state.json"));

    release_chain();
    ASSERT_TRUE(ready(healing, 10s));
    auto healed = healing.get();
    ASSERT_TRUE(healed.ok) << healed.text;
    const json::Value made = json::Array{path_text(data() / "recovery"), path_text(data() / "deep-freeze-state.json")};
    EXPECT_EQ(healed.value(),
              json::Value(json::Object{
                  {"repaired", true}, {"auditVaultClean", true}, {"warnings", json::Array{}}, {"created", made}}));
}

// The start-up's reading of the day holds the seals' lock for as long as it
// reads; self-healing's making of the kernel log does not wait for it.
TEST_F(SelfHealingCommand, TheStateLoadsWhileStartUpStillReadsTheDay) {
    fs::remove(data() / "logs" / "kernel-log.md");
    hold_chain();
    auto reading = setup_hook(data());
    auto healing = h.start("run_self_healing", json::Object{});
    auto load = h.start("load_deep_freeze_state", json::Object{});
    ASSERT_TRUE(ready(load, 10s)) << "the state waited for the start-up's reading of the day";
    EXPECT_TRUE(fs::exists(data() / "logs" / "kernel-log.md"));
    release_chain();
    reading.wait();
    ASSERT_TRUE(ready(healing, 10s));
    auto healed = healing.get();
    ASSERT_TRUE(healed.ok) << healed.text;
    EXPECT_EQ(*healed.value().find("created"), json::Value(json::Array{path_text(data() / "logs" / "kernel-log.md")}));
}

// A seal called after self-healing would write a new anchor over one that does
// not match the chain; the check must judge the anchor it was called on.
TEST_F(SelfHealingCommand, ASealCalledAfterItDoesNotChangeTheVerdict) {
    ASSERT_TRUE(write_file_atomic(anchor(), std::string(64, 'a')));
    hold_chain();
    auto healing = h.start("run_self_healing", json::Object{});
    auto seal = h.start("seal_audit_event", testing::args_of(R"({"request":{"eventType":"audit.test.after"}})"));
    EXPECT_FALSE(ready(seal, 0ms));
    release_chain();
    ASSERT_TRUE(ready(healing, 10s));
    auto healed = healing.get();
    ASSERT_TRUE(healed.ok) << healed.text;
    EXPECT_EQ(healed.value().find("auditVaultClean")->as_bool(), false) << healed.text;
    EXPECT_TRUE(fs::exists(data() / "recovery" / "audit-vault-review-required.txt"));
    ASSERT_TRUE(ready(seal, 10s));
    EXPECT_TRUE(seal.get().ok);
}

// A close while the check still reads a long day: the check stops where it is
// (it runs again at the next start) and the close's seal and receipt do not
// wait for the rest of the day.
TEST_F(SelfHealingCommand, ACloseStopsTheCheckOfALongDayAndSealsItsReceipt) {
    testing::write_long_day(data(), 3'000'000);
    auto healing = h.start("run_self_healing", json::Object{});
    auto closed = h.invoke("app_shutdown_safely", json::Object{});
    ASSERT_TRUE(closed.ok) << closed.text;
    ASSERT_TRUE(ready(healing, 20s));
    auto healed = healing.get();
    EXPECT_FALSE(healed.ok) << "the check read the whole day before the close could seal";
    EXPECT_EQ(healed.value(), json::Value(std::string(audit::kCheckStopped)));
    EXPECT_FALSE(fs::exists(data() / "recovery" / "audit-vault-review-required.txt"));

    const std::string receipt = read_file(vault::hot_file(data(), vault::kCloseReceipt, vault::today_key())).value();
    EXPECT_EQ(receipt.substr(0, 64), read_file(anchor()).value());
    // The day's last line, read from its end (a reader of the whole day
    // would take a minute).
    std::ifstream in(chain(), std::ios::binary | std::ios::ate);
    const auto size = static_cast<std::streamoff>(in.tellg());
    std::string end(4096, '\0');
    in.seekg(size - static_cast<std::streamoff>(end.size()));
    ASSERT_TRUE(in.read(end.data(), static_cast<std::streamsize>(end.size())));
    end.pop_back();  // its line feed
    auto last = json::from_text<AuditLine>(end.substr(end.rfind('\n') + 1));
    ASSERT_TRUE(last) << end;
    EXPECT_EQ(last->event_type, "audit.lifecycle.shutdown_clean");
    EXPECT_EQ(last->seal_hash, receipt.substr(0, 64));
}

}  // namespace
}  // namespace ormalux
