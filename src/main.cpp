#include <cstdio>
#include <string_view>

#include "lib.h"
#include "shell/gtk_shell.h"
#include "shell/page_files.h"
#include "version.h"

namespace {

constexpr const char* kUsage =
    "usage: ormalux [--help | --version]\n"
    "Opens the Ormalux window on this user's data folder. It needs a display: a\n"
    "desktop session, or a virtual one (xvfb-run ormalux).\n";

}  // namespace

// SIGTERM, SIGINT and SIGHUP are close requests from this program's first
// instant, before main: src/shell/window_start.cpp, linked into the window
// programs only, puts the handler in place before any library's initialiser
// runs, and the launcher holds the signals back while the loader works, so a
// session's logout or a closed terminal always gets the safe close and its
// receipt however early it comes.
int main(int argc, char** argv) {
    // Answered before the window is made, so neither needs a display.
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("ormalux %.*s\n", static_cast<int>(ormalux::kVersion.size()), ormalux::kVersion.data());
        return 0;
    }
    // The window takes no other argument; one it does not know (a mistyped
    // option above all) is named rather than ignored behind an opened window.
    if (argc > 1) {
        std::string_view refused = argv[1];
        if (refused == "--help" || refused == "-h" || refused == "--version") refused = argv[2];
        std::fprintf(stderr, "ormalux: unknown option '%.*s'\n%s", static_cast<int>(refused.size()), refused.data(),
                     kUsage);
        return 2;
    }
    // The product talks only to the compiled-in addresses.
    const ormalux::Endpoints endpoints;
    ormalux::gtk::GtkShell host(argc, argv, endpoints);
    return ormalux::run(host, ormalux::gtk::page_files(), endpoints);
}
