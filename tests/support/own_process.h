#pragma once
// libsecret keeps the first Secret Service it reaches, and that service's bus,
// for the rest of the process, and a keyring one test locks stays locked for
// the next. A test that needs a bus or a keyring of its own runs its body in a
// process of its own: GoogleTest starts the test program again for this one
// test (its "threadsafe" death-test style), so whatever ran before it in the
// program, shuffled or not, the body sees only what its own test set up. The
// child's failures fail the test, with the child's output.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ormalux::testing {

template <class Body>
void in_own_process(Body body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // What the body starts (a bus, a keyring daemon) must not hold
            // the pipe on which this child tells the test how it ended.
            for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd"))
                if (int n = std::stoi(fd.path().filename().string()); n > 2) ::fcntl(n, F_SETFD, FD_CLOEXEC);
            body();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace ormalux::testing
