// Appends of JSON lines (a session's transcript, the interaction log) on a
// disk that fills up part way through a line: the append answers an error,
// leaves its file byte for byte as it was, and no reader ever returns the
// part that got through; once space is back the next append lands whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "interaction_log/interaction_log.h"
#include "support/child_process.h"
#include "support/recording_app_handle.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/sys.h"
#include "vault/line_text.h"
#include "vault/vault_layout.h"
#include "workspace/session_store.h"

using namespace ormalux;
namespace fs = std::filesystem;

namespace {

// The session the crash child appends to.
constexpr const char* kSession = "1734000000000_torn00";

// One of the appenders, as a user's call reaches it.
struct Appender {
    const char* name;  // as the crash child takes it
    std::function<Status<>(const fs::path& data, const std::string& line)> append;
    std::function<fs::path(const fs::path& data)> file;
    std::function<std::vector<std::string>(const fs::path& data)> read;
};

std::vector<Appender> appenders() {
    return {
        {"session",
         [](const fs::path& data, const std::string& line) {
             ormalux::testing::RecordingAppHandle app(data);
             return workspace::sessions_append(app, kSession, line);
         },
         [](const fs::path& data) { return data / "sessions/active" / (std::string(kSession) + ".jsonl"); },
         [](const fs::path& data) {
             ormalux::testing::RecordingAppHandle app(data);
             return workspace::sessions_load(app, kSession, "active").value();
         }},
        {"interaction",
         [](const fs::path& data, const std::string& line) {
             return interaction_log::interaction_log_append(data, line);
         },
         [](const fs::path& data) { return vault::hot_file(data, vault::kInteractionLog, vault::today_key()); },
         [](const fs::path& data) {
             return interaction_log::interaction_log_read_tail(data, 100, std::nullopt).value();
         }},
    };
}

std::string record(char fill, size_t size) {
    return "{\"timestampMs\":1,\"content\":\"" + std::string(size, fill) + "\"}";
}

std::string bytes_of(const fs::path& p) { return read_file(p).value(); }

}  // namespace

TEST(util_append_full_disk, ALineTheDiskCutsOffIsTakenBackAndNeverRead) {
    for (const auto& a : appenders()) {
        SCOPED_TRACE(a.name);
        ormalux::testing::SmallDisk disk;
        if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.why();
        fs::create_directories(disk.data());
        const std::string first = record('a', 10);
        ASSERT_TRUE(a.append(disk.data(), first));
        const std::string before = bytes_of(a.file(disk.data()));

        // Two pages free: the 20 KB line gets part of its way, then the disk is full.
        disk.fill();
        disk.free_bytes(8192);
        const std::string big = record('b', 20000);
        for (int i = 0; i < 2; ++i) {
            auto failed = a.append(disk.data(), big);
            ASSERT_FALSE(failed);
            EXPECT_NE(failed.error().find("No space left on device"), std::string::npos) << failed.error();
            EXPECT_EQ(bytes_of(a.file(disk.data())), before);
            EXPECT_EQ(a.read(disk.data()), std::vector<std::string>{first});
        }

        fs::remove(disk.filler());
        ASSERT_TRUE(a.append(disk.data(), big));
        EXPECT_EQ(bytes_of(a.file(disk.data())), before + big + "\n");
    }
}

// The same through the file size limit, in a child whose append meets it at
// the write itself: 16 bytes of the line get through each time.
TEST(util_append_full_disk, AnAppendStoppedAtItsWriteLeavesTheFileAsItWas) {
    for (const auto& a : appenders()) {
        SCOPED_TRACE(a.name);
        ormalux::testing::TempDir dir;
        const std::string first = record('a', 10);
        ASSERT_TRUE(a.append(dir.path(), first));
        const std::string before = bytes_of(a.file(dir.path()));

        auto child =
            ormalux::testing::spawn_child({ORMALUX_CRASH_CHILD, dir.path().string(), a.name, "append"}, {}, true);
        std::string out;
        char buf[512];
        for (ssize_t n; (n = sys::read_some(child.out, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        ::close(child.out);
        ASSERT_EQ(ormalux::testing::wait_exit(child.pid, std::chrono::seconds(30)), 0) << out;
        std::vector<std::string> answers;
        vault::for_each_line(out, [&](std::string_view l) { answers.emplace_back(l); });
        ASSERT_EQ(answers.size(), 2u) << out;
        for (const auto& answer : answers) EXPECT_NE(answer.find("File too large"), std::string::npos) << answer;
        EXPECT_EQ(bytes_of(a.file(dir.path())), before);
        EXPECT_EQ(a.read(dir.path()), std::vector<std::string>{first});
    }
}

// A crash, not a full disk, can still leave a line without its line feed:
// readers skip it, and a rewrite of the interaction log does not carry it
// along.
TEST(util_append_full_disk, ReadersSkipATornLastLine) {
    for (const auto& a : appenders()) {
        SCOPED_TRACE(a.name);
        ormalux::testing::TempDir dir;
        const std::string first = record('a', 10);
        ASSERT_TRUE(a.append(dir.path(), first));
        {
            auto fd = sys::open(a.file(dir.path()), O_WRONLY | O_APPEND, 0600);
            ASSERT_TRUE(fd);
            ASSERT_TRUE(sys::write_all(fd->get(), "{\"timestampMs\":9,\"content\":\"cut"));
        }
        EXPECT_EQ(a.read(dir.path()), std::vector<std::string>{first});
    }
}

TEST(util_append_full_disk, DeletingASessionsLinesDropsATornLastLine) {
    ormalux::testing::TempDir dir;
    const std::string kept = "{\"sessionId\":\"other_session_1\",\"timestampMs\":1}";
    ASSERT_TRUE(interaction_log::interaction_log_append(dir.path(), kept));
    ASSERT_TRUE(
        interaction_log::interaction_log_append(dir.path(), "{\"sessionId\":\"gone_session_1\",\"timestampMs\":2}"));
    const fs::path log = vault::hot_file(dir.path(), vault::kInteractionLog, vault::today_key());
    {
        auto fd = sys::open(log, O_WRONLY | O_APPEND, 0600);
        ASSERT_TRUE(fd);
        ASSERT_TRUE(sys::write_all(fd->get(), "{\"sessionId\":\"gone_sess"));
    }
    EXPECT_EQ(interaction_log::interaction_log_delete_session(dir.path(), "gone_session_1").value(), 1u);
    EXPECT_EQ(bytes_of(log), kept + "\n");
}
