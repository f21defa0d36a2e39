#pragma once
// A throwaway data folder behind a recording app handle, with plain file
// writes and reads for setting up and checking what the stores leave there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
    // The bytes of each file set aside beside `file` as "<name>.corrupt-<ms>".
    static std::vector<std::string> set_aside(const std::filesystem::path& file) {
        std::vector<std::string> out;
        const std::string prefix = file.filename().string() + ".corrupt-";
        for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
            if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(get(e.path()));
        return out;
    }
    // What the program cannot read as the page's metadata: cut JSON, a byte
    // that is no UTF-8, JSON that is no object.
    static std::vector<std::string> damaged_metadata() {
        return {"{\"title\":\"Plan",
                "{\"title\":\"Pl\xff\xfe\xfd"
                "an\"}",
                "[1,2]"};
    }
};

}  // namespace ormalux::testing
