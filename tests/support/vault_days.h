#pragma once
// Days of the audit vault written by the real audit writer: seals made with
// the clock set to a given time, and the start-up rollover that files earlier
// days in the cold tier.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "audit/chain_readers.h"
#include "audit/seal.h"
#include "records/audit_chain.h"
#include "util/clock.h"
#include "util/hash.h"
#include "vault/vault_layout.h"
#include "vault/vault_rollover.h"

namespace ormalux::testing {

// Today's sealed lines, newest first, as the audit list reads them.
inline Result<std::vector<AuditLine>> today_audit_lines(const std::filesystem::path& data_dir) {
    return audit::audit_vault_read_tail(data_dir, audit::kAuditReadHardCap, std::nullopt);
}

// Seals `count` events at `ms`, `ms`+1, ... (the clock is left at the last).
inline void seal_day(const std::filesystem::path& data_dir, int64_t ms, int count, const std::string& event = "") {
    for (int i = 0; i < count; ++i) {
        set_clock_for_tests([t = ms + i] { return t; });
        AuditSealRequest req;
        req.event_type = event.empty() ? "audit.test.event_" + std::to_string(i) : event;
        req.risk_tier = i % 2 ? "medium" : "low";
        req.approved = i % 3 != 2;
        ASSERT_TRUE(audit::seal_audit_event(data_dir, req).ok());
    }
}

// A long day, fast: today's chain made of `lines` copies of one sealed line
// (the first links from the genesis hash, the copies do not link), as long
// to read as a day of as many real seals.
inline void write_long_day(const std::filesystem::path& data_dir, size_t lines) {
    AuditLine l;
    l.event_type = "audit.inference.route_checked";
    l.timestamp_ms = static_cast<u128>(vault::now_ms_clamped());
    l.device_hash = audit::device_hash();
    l.authenticator_hash = sha256_hex("local-unknown");
    l.active_model_hash = sha256_hex("model:none");
    l.route_model_hash = sha256_hex("route:local");
    l.timestamp_hash = audit::timestamp_hash(l.timestamp_ms);
    l.payload_hash = sha256_hex("{}");
    l.previous_hash = std::string(vault::kGenesisHash);
    l.risk_tier = "low";
    l.seal_hash = audit::compute_seal_hash(l);
    const std::string line = json::write_compact(l) + "\n";
    std::string block;
    for (size_t i = 0; i < 1024; ++i) block += line;
    const auto chain = vault::hot_file(data_dir, vault::kAuditChain, vault::today_key());
    std::filesystem::create_directories(chain.parent_path());
    std::ofstream out(chain, std::ios::binary | std::ios::trunc);
    for (size_t done = 0; done < lines; done += 1024)
        out.write(block.data(), static_cast<std::streamsize>(line.size() * std::min<size_t>(1024, lines - done)));
    ASSERT_TRUE(out.good());
}

// A start of the program at `ms`: earlier days move to the cold tier.
inline void start_up_at(const std::filesystem::path& data_dir, int64_t ms) {
    set_clock_for_tests([ms] { return ms; });
    ASSERT_TRUE(vault::rollover_vaults_if_needed(data_dir).ok());
}

inline std::filesystem::path cold_file(const std::filesystem::path& data_dir, const std::string& name,
                                       const std::string& date) {
    return data_dir / "vault" / "cold" / date.substr(0, 4) / date.substr(5, 2) /
           (name + date + (name == "audit-anchor-" ? ".bin" : ".jsonl"));
}

}  // namespace ormalux::testing
