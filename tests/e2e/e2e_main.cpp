// The program with the end-to-end test page compiled in; the page's console
// lines reach standard output, where the test reads them.
#include "lib.h"
#include "shell/gtk_shell.h"
#include "shell/page_files.h"

int main(int argc, char** argv) {
    const ormalux::Endpoints endpoints;
    ormalux::gtk::GtkShell host(argc, argv, endpoints, {.console_to_stdout = true});
    return ormalux::run(host, ormalux::gtk::page_files(), endpoints);
}
