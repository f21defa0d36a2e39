#pragma once
// A throwaway data folder behind a recording app handle, with plain file
// writes and reads for setting up and checking what the stores leave there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace ormalux::testing {

class DataFolderTest : public ::testing::Test {
protected:
    TempDir tmp;
    RecordingAppHandle app{tmp.path()};
    static void put(const std::filesystem::path& p, const std::string& text) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string get(const std::filesystem::path& p) { return *read_file(p); }
};

}  // namespace ormalux::testing
