#pragma once
// Days of the audit vault written by the real audit writer: seals made with
// the clock set to a given time, and the start-up rollover that files earlier
// days in the cold tier.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "audit/seal.h"
#include "util/clock.h"
#include "vault/vault_rollover.h"

namespace ormalux::testing {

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
