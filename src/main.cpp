#include "lib.h"
#include "shell/gtk_shell.h"
#include "shell/page_files.h"

int main(int argc, char** argv) {
    // The product talks only to the compiled-in addresses.
    const ormalux::Endpoints endpoints;
    ormalux::gtk::GtkShell host(argc, argv, endpoints);
    return ormalux::run(host, ormalux::gtk::page_files(), endpoints);
}
