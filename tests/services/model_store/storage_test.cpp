// The runtime's models folder from the environment, and free space against df.
#include <gtest/gtest.h>

#include <algorithm>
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

// Our reading of `ours` lies between two readings of df on `df_path` taken
// just before and after it. Other programs write to the same disk meanwhile,
// so a disagreement is measured again a few times before it counts.
static ::testing::AssertionResult matches_df(const std::string& ours, const std::string& df_path) {
    constexpr uint64_t kSlack = 4u << 20;
    std::string seen;
    for (int attempt = 0; attempt < 5; ++attempt) {
        uint64_t before = df_avail(df_path);
        uint64_t got = free_space_bytes(ours);
        uint64_t after = df_avail(df_path);
        uint64_t low = std::min(before, after), high = std::max(before, after);
        if (before > 0 && got + kSlack >= low && got <= high + kSlack) return ::testing::AssertionSuccess();
        seen += " " + std::to_string(got) + " vs df " + std::to_string(before) + ".." + std::to_string(after) + ";";
    }
    return ::testing::AssertionFailure() << ours << ":" << seen;
}

TEST(ModelStoreStorage, FreeSpaceMatchesDf) {
    ormalux::testing::TempDir dir;
    std::string folder = dir.path().string();
    ASSERT_GT(df_avail(folder), 0u);
    EXPECT_TRUE(matches_df(folder, folder));
    // A folder that does not exist yet is measured at its nearest parent.
    EXPECT_TRUE(matches_df(folder + "/not/yet/made", folder));
    EXPECT_TRUE(matches_df(".", "."));
    EXPECT_TRUE(matches_df("no-such-relative-folder/x", "."));
    EXPECT_EQ(free_space_bytes(""), 0u);
    EXPECT_EQ(free_space_bytes(folder + std::string("\0/x", 3)), 0u);
    // Below a plain file nothing can exist.
    {
        std::FILE* f = std::fopen((folder + "/file").c_str(), "w");
        std::fclose(f);
    }
    EXPECT_TRUE(matches_df(folder + "/file/below", folder));
}
