// The program users start. It blocks SIGTERM and SIGINT and becomes the
// window program beside it, with the same arguments and the same process.
//
// The window program is some 90 MB with WebKitGTK behind it: the dynamic
// loader maps and relocates its libraries for a tenth of a second and more
// before the program's first code can put a handler in place, and a signal in
// that time would end it by the default action, without its safe close. A
// blocked signal stays pending across exec; the window's first code installs
// its handler and then unblocks the two, so a signal from this program's first
// instant is taken as a close request. This program is linked statically and
// against nothing else, so its own start is a few instructions long.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int, char** argv) {
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    sigaddset(&terminate, SIGINT);
    sigprocmask(SIG_BLOCK, &terminate, nullptr);

    // Beside the file this program runs from, whatever name or link it was
    // started by (an install's `current` link resolves to its version folder).
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof self)) {
        std::fprintf(stderr, "ormalux: cannot find its own folder (/proc/self/exe): %s\n",
                     n < 0 ? std::strerror(errno) : "the path is too long");
        return 127;
    }
    std::string window(self, static_cast<size_t>(n));
    window = window.substr(0, window.rfind('/') + 1) + ORMALUX_WINDOW_PROGRAM;
    ::execv(window.c_str(), argv);
    std::fprintf(stderr, "ormalux: cannot start %s: %s\n", window.c_str(), std::strerror(errno));
    return 127;
}
