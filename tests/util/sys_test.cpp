/*
 * Exercises the descriptor wrappers, core count and file helpers against real kernel objects:
 * files, FIFOs, pipes, signals and CPU masks. Calls that might hang on a FIFO run under a
 * ten-second limit, so a block shows up as a failed assertion. The pipe tests put one side on a
 * second thread and join it before looking at what it wrote.
 */
#include "util/sys.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "support/fifo.h"
#include "support/temp_dir.h"
#include "support/thread_state.h"
#include "util/files.h"

using namespace ormalux;
using ormalux::testing::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Boils an open down to one string the table can compare: the error text, or "ok". The flags are
// read back from the kernel, so a descriptor left with O_NONBLOCK set gives a text that matches no
// row.
std::string opened(const fs::path& path, int flags) {
    auto fd = sys::open_regular(path, flags);
    if (!fd) return fd.error().text;
    int now = ::fcntl(fd->get(), F_GETFL);
    return (now & O_NONBLOCK) ? "ok but non-blocking" : "ok";
}

// F_GETFD fails on a number that names no open descriptor. The answer is about the number alone:
// if something else reopened it in between, it would count as open.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

}  // namespace

TEST(Sys, OpenRegularRefusesEverythingButARegularFileAtOnce) {
    TempDir dir;
    std::ofstream(dir / "file") << "x";
    fs::create_directories(dir / "folder");
    ormalux::testing::make_fifo(dir / "fifo");
    struct Case {
        fs::path path;
        int flags;
        std::string want;
    } cases[] = {
        {dir / "file", O_RDONLY, "ok"},
        {dir / "file", O_RDWR | O_APPEND, "ok"},
        {dir / "new", O_RDWR | O_CREAT, "ok"},
        {dir / "missing", O_RDONLY, "No such file or directory"},
        {dir / "folder", O_RDONLY, "Is a directory"},
        {dir / "folder", O_RDWR, "Is a directory"},
        {dir / "fifo", O_RDONLY, "not a regular file (a FIFO)"},
        {dir / "fifo", O_WRONLY, "not a regular file (a FIFO)"},  // no reader: the open itself fails
        {dir / "fifo", O_RDWR | O_CREAT | O_APPEND, "not a regular file (a FIFO)"},
        {"/dev/null", O_RDONLY, "not a regular file (a character device)"},
    };
    for (const auto& c : cases) {
        // The outer result is empty when the call did not return in time, so it must be checked
        // before it is dereferenced.
        auto got = ormalux::testing::returns_within(dir / "fifo", 10s, [&] { return opened(c.path, c.flags); });
        ASSERT_TRUE(got) << c.path << " blocked";
        EXPECT_EQ(*got, c.want) << c.path << " flags " << c.flags;
    }
}

TEST(Sys, FileHelpersRefuseAFifoInsteadOfBlocking) {
    TempDir dir;
    ormalux::testing::make_fifo(dir / "fifo");
    // Two layers: the outer one says whether the call came back, the inner one whether the read
    // succeeded.
    auto read = ormalux::testing::returns_within(dir / "fifo", 10s, [&] { return read_file(dir / "fifo"); });
    ASSERT_TRUE(read) << "read_file blocked on a FIFO";
    ASSERT_FALSE(*read);
    EXPECT_EQ(read->error(), "not a regular file (a FIFO)");

    auto appended =
        ormalux::testing::returns_within(dir / "fifo", 10s, [&] { return append_line(dir / "fifo", "line"); });
    ASSERT_TRUE(appended) << "append_line blocked on a FIFO";
    ASSERT_FALSE(*appended);
    // append_line puts the operation and path before the reason, while read_file above gives the
    // bare reason.
    EXPECT_EQ(appended->error(), "open " + (dir / "fifo").string() + ": not a regular file (a FIFO)");
}

TEST(Sys, PreadRangeAnswersTheBytesAskedOrFewerAtTheEnd) {
    TempDir dir;
    std::ofstream(dir / "f") << "0123456789";
    auto fd = sys::open_regular(dir / "f", O_RDONLY);
    ASSERT_TRUE(fd);
    struct Case {
        off_t from, to;
        // The end is exclusive: {3, 6} gives bytes 3, 4 and 5. A range running past the end is cut
        // short, and one starting past it is empty, not an error.
        std::string want;
    } cases[] = {{0, 10, "0123456789"}, {3, 6, "345"}, {8, 20, "89"}, {12, 20, ""}, {5, 5, ""}};
    for (const auto& c : cases) EXPECT_EQ(sys::pread_range(fd->get(), c.from, c.to).value(), c.want) << c.from;
}

TEST(Sys, WriteAllAndReadAllMoveEveryByteThroughAPipe) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd rd(fds[0]), wr(fds[1]);
    std::string big(3 << 20, '\0');  // far more than a pipe holds: many short writes
    // i * 31 alone repeats every 256 bytes, so swapped pages would compare equal. With i / 7 the
    // pattern repeats only every 1792 bytes, and a shift of 4096 changes it.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + i / 7);
    // Writing needs its own thread: with nobody reading, it would block once the pipe is full.
    std::thread writer([&] {
        EXPECT_TRUE(sys::write_all(wr.get(), big));
        // The reader sees end of file only when the last write end is closed; without this
        // read_all would wait forever.
        wr.reset();
    });
    auto got = sys::read_all(rd.get());
    writer.join();
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got == big);
}

namespace {
// Does nothing, but has to be installed: the default action of SIGUSR1 ends the process.
void on_signal(int) {}
}  // namespace

TEST(Sys, ACallInterruptedBySignalsIsRetried) {
    // A handler without SA_RESTART: a blocked read answers EINTR to each signal.
    struct sigaction sa {
    }, old{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd rd(fds[0]), wr(fds[1]);
    std::atomic<bool> done{false};
    std::atomic<pid_t> reading{0};
    // Plain variables are enough here, as they are read only after the join.
    ssize_t n = 0;
    char c = 0;
    std::thread reader([&] {
        reading = ormalux::testing::current_thread_id();
        n = sys::read_some(rd.get(), &c, 1);
        done = true;
    });
    pthread_t target = reader.native_handle();
    // Each signal finds the reader asleep in the read: one that gave up on
    // EINTR has left it, and is never seen asleep again.
    int signals = 0;
    while (signals < 5 && ormalux::testing::wait_until_blocked(reading)) {
        ::pthread_kill(target, SIGUSR1);
        ++signals;
    }
    EXPECT_EQ(signals, 5) << "the read ended on a signal";
    EXPECT_FALSE(done);
    // The first byte to enter the pipe, so the read can end only now, with n == 1.
    ASSERT_EQ(::write(wr.get(), "z", 1), 1);
    reader.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(c, 'z');
}

// A thread pinned to some of the cores it may use counts those, not the
// machine's (what taskset does to a whole process).
TEST(Sys, UsableCoresAreTheOnesTheThreadIsPinnedTo) {
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cores;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) cores.push_back(c);
    EXPECT_EQ(sys::usable_cores(), cores.size());
    for (size_t pinned : {size_t{1}, size_t{2}}) {
        if (cores.size() < pinned) continue;
        // Stays 0 if the pinning fails, which then fails the comparison below.
        size_t counted = 0;
        // The mask is set on a short-lived thread, so the test's own thread keeps its cores for
        // the next round.
        std::thread([&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            // Picks from the allowed cores, not from 0 upwards: with cores 2 and 3 allowed,
            // pinning to one sets core 2.
            for (size_t i = 0; i < pinned; ++i) CPU_SET(cores[i], &set);
            if (::sched_setaffinity(0, sizeof set, &set) == 0) counted = sys::usable_cores();
        }).join();
        EXPECT_EQ(counted, pinned);
    }
}

TEST(Sys, UniqueFdClosesOnceAndMovesOwnership) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd keep(fds[1]);
    {
        UniqueFd first(fds[0]);
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first.valid());
        UniqueFd third;
        // Ownership has gone from first to second to third, so of the three destructors at the end
        // of the scope only this one's has a descriptor to close.
        third = std::move(second);
        EXPECT_TRUE(is_open(fds[0]));
        EXPECT_EQ(third.get(), fds[0]);
    }
    EXPECT_FALSE(is_open(fds[0]));

    // release gives up the descriptor without closing it, so raw stays open until again takes it
    // over.
    int raw = keep.release();
    EXPECT_FALSE(keep.valid());
    EXPECT_TRUE(is_open(raw));
    UniqueFd again(raw);
    EXPECT_EQ(again.close(), 0);
    EXPECT_FALSE(is_open(raw));
    EXPECT_EQ(again.close(), 0);  // nothing held: nothing closed twice
}
