// The runtime's models folder from the environment, and free space against df.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "services/model_store/storage.h"
#include "support/env_var.h"
#include "support/temp_dir.h"

using namespace ormalux::services::model_store;
using ormalux::testing::EnvVar;

namespace {

uint64_t df_avail(const std::string& path) {
    std::string cmd = "df -B1 --output=avail '" + path + "' | tail -n 1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return 0;
    unsigned long long v = 0;
    if (std::fscanf(p, "%llu", &v) != 1) v = 0;
    ::pclose(p);
    return v;
}

}  // namespace

TEST(ModelStoreStorage, ModelsFolderFromTheEnvironment) {
    struct Case {
        std::optional<std::string> models, home;
        std::string want;
    };
    std::vector<Case> cases = {
        {"/srv/models", "/home/u", "/srv/models"},
        {"  /srv/models  ", "/home/u", "  /srv/models  "},  // untrimmed
        {"   ", "/home/u", "/home/u/.ollama/models"},
        {"", "/home/u/", "/home/u/.ollama/models"},  // one separator
        {std::nullopt, "/home/u", "/home/u/.ollama/models"},
        {"\xff\xfe", "/home/u", "/home/u/.ollama/models"},  // not UTF-8
        {std::nullopt, " \t", "unknown"},
        {std::nullopt, std::nullopt, "unknown"},
    };
    for (const auto& c : cases) {
        EnvVar m("OLLAMA_MODELS", c.models);
        EnvVar h("HOME", c.home);
        EXPECT_EQ(runtime_models_folder(), c.want) << c.models.value_or("<unset>") << " " << c.home.value_or("<unset>");
    }
}

TEST(ModelStoreStorage, FreeSpaceMatchesDf) {
    ormalux::testing::TempDir dir;
    std::string folder = dir.path().string();
    // df and statvfs read the same counters; allow for writes in between.
    auto close_to = [](uint64_t a, uint64_t b) { return (a > b ? a - b : b - a) < (64u << 20); };
    uint64_t want = df_avail(folder);
    ASSERT_GT(want, 0u);
    EXPECT_TRUE(close_to(free_space_bytes(folder), want)) << free_space_bytes(folder) << " vs " << want;
    // A folder that does not exist yet is measured at its nearest parent.
    EXPECT_TRUE(close_to(free_space_bytes(folder + "/not/yet/made"), want));
    EXPECT_TRUE(close_to(free_space_bytes("."), df_avail(".")));
    EXPECT_TRUE(close_to(free_space_bytes("no-such-relative-folder/x"), df_avail(".")));
    EXPECT_EQ(free_space_bytes(""), 0u);
    EXPECT_EQ(free_space_bytes(folder + std::string("\0/x", 3)), 0u);
    // Below a plain file nothing can exist.
    {
        std::FILE* f = std::fopen((folder + "/file").c_str(), "w");
        std::fclose(f);
    }
    EXPECT_TRUE(close_to(free_space_bytes(folder + "/file/below"), want));
}
