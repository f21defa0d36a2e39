// The program users start. It blocks SIGTERM, SIGINT and SIGHUP and becomes the
// window program beside it, with the same arguments and the same process.
//
// The window program is some 90 MB with WebKitGTK behind it: the dynamic
// loader maps and relocates its libraries for a tenth of a second and more
// before the program's first code can put a handler in place, and a signal in
// that time would end it by the default action, without its safe close. A
// blocked signal stays pending across exec; the window's first code installs
// its handler and then unblocks the three, so a signal from this program's first
// instant is taken as a close request. This program links the C library
// alone, so its own start is over in a millisecond.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int, char** argv) {
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    sigaddset(&terminate, SIGINT);
    sigaddset(&terminate, SIGHUP);
    sigprocmask(SIG_BLOCK, &terminate, nullptr);

    // Beside the file this program runs from, whatever name or link it was
    // started by (an install's `current` link resolves to its version folder).
    char window[4096];
    const ssize_t n = ::readlink("/proc/self/exe", window, sizeof window);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof window)) {
        std::fprintf(stderr, "ormalux: cannot find its own folder (/proc/self/exe): %s\n",
                     n < 0 ? std::strerror(errno) : "the path is too long");
        return 127;
    }
    const size_t folder =
        static_cast<size_t>(static_cast<const char*>(::memrchr(window, '/', static_cast<size_t>(n))) - window) + 1;
    const int written = std::snprintf(window + folder, sizeof window - folder, "%s", ORMALUX_WINDOW_PROGRAM);
    if (written < 0 || static_cast<size_t>(written) >= sizeof window - folder) {
        std::fprintf(stderr, "ormalux: cannot find its own folder (/proc/self/exe): the path is too long\n");
        return 127;
    }
    ::execv(window, argv);
    std::fprintf(stderr, "ormalux: cannot start %s: %s\n", window, std::strerror(errno));
    return 127;
}
