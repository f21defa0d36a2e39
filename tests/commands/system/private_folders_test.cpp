// Every folder the core makes below the data folder is the user's alone from
// the moment it exists, whichever command (run headless, before any window
// start and its self-healing) makes it first.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "commands/register_all.h"
#include "support/closed_endpoints.h"
#include "support/command_harness.h"
#include "util/files.h"

namespace ormalux {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Folders below `root` whose mode is not 0700, as "path mode".
std::vector<std::string> open_folders(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_directory() && !e.is_symlink() && mode_of(e.path()) != 0700)
            out.push_back(e.path().lexically_relative(root).string() + " " + std::to_string(mode_of(e.path())));
    return out;
}

// The process's usual umask, so that 0755 is what a plain mkdir would give.
struct Umask {
    Umask() : old(::umask(022)) {}
    ~Umask() { ::umask(old); }
    mode_t old;
};

TEST(PrivateFolders, MakesEveryMissingLevelOwnerOnlyAndLeavesTheRest) {
    Umask mask;
    TempDir dir;
    fs::create_directory(dir / "kept");
    ::chmod((dir / "kept").c_str(), 0755);
    std::error_code ec;
    create_private_directories(dir / "kept/a/b/c", ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(mode_of(dir / "kept"), 0755u);
    for (const char* made : {"kept/a", "kept/a/b", "kept/a/b/c"}) EXPECT_EQ(mode_of(dir / made), 0700u) << made;
    create_private_directories(dir / "kept/a/b/c", ec);  // already there
    EXPECT_FALSE(ec);

    ASSERT_TRUE(write_file_atomic(dir / "file", "x"));
    for (const char* blocked : {"file", "file/sub"}) {
        create_private_directories(dir / blocked, ec);
        EXPECT_TRUE(ec) << blocked;
    }
}

TEST(PrivateFolders, HeadlessCommandsMakeOnlyOwnerOnlyFolders) {
    Umask mask;
    testing::CommandHarness h([](bridge::Dispatcher& d) { register_all_commands(d, testing::closed_endpoints()); });
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"seal_audit_event", R"({"request":{"eventType":"audit.test.folders"}})"},
        {"sessions_create_meta", R"({"id":"s_folders_0001","metaRaw":"{\"title\":\"T\"}"})"},
        {"sessions_init_dir", "{}"},
        {"personas_init_dir", "{}"},
        {"interaction_log_append", R"({"jsonLine":"{\"direction\":\"user\",\"content\":\"hi\"}"})"},
        {"create_local_profile", R"({"request":{"displayName":"Ada","password":"correct horse battery"}})"},
        {"rag_init_dir", "{}"},
        {"run_self_healing", "null"},
    };
    for (const auto& [name, args] : calls) {
        auto answer = h.invoke(name, testing::args_of(args));
        EXPECT_TRUE(answer.ok) << name << ": " << answer.text;
    }
    for (const char* folder : {"logs", "security", "sessions/active", "vault/hot"})
        EXPECT_TRUE(fs::is_directory(h.dir / folder)) << folder;
    EXPECT_EQ(open_folders(h.dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace ormalux
