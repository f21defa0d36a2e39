#pragma once
// A throwaway data folder for the vault's tests, with the clock pinned to one
// instant (moved with pin()) and given back on tear-down.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"
#include "util/clock.h"

namespace ormalux::testing {

class PinnedClockVault : public ::testing::Test {
protected:
    void TearDown() override { set_clock_for_tests(nullptr); }
    void pin(int64_t ms) {
        set_clock_for_tests([ms] { return ms; });
    }
    // Writes `text` at `rel` below the data folder, creating its folders.
    void put(const std::string& rel, const std::string& text) const {
        std::filesystem::create_directories((dir / rel).parent_path());
        std::ofstream(dir / rel, std::ios::binary | std::ios::trunc) << text;
    }
    TempDir dir;
};

}  // namespace ormalux::testing
