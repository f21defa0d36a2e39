#include "lib.h"
#include "shell/gtk_shell.h"
#include "shell/page_files.h"

int main(int argc, char** argv) {
    ormalux::shell::GtkShell host(argc, argv);
    // The product talks only to the compiled-in addresses.
    return ormalux::run(host, ormalux::shell::page_files(), ormalux::Endpoints{});
}
