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
    // The product talks only to the compiled-in addresses.
    const ormalux::Endpoints endpoints;
    ormalux::gtk::GtkShell host(argc, argv, endpoints);
    return ormalux::run(host, ormalux::gtk::page_files(), endpoints);
}
