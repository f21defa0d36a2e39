// The program with the end-to-end test page compiled in; the page's console
// lines reach standard output, where the test reads them.
#include "lib.h"
#include "shell/gtk_shell.h"
#include "shell/page_files.h"
#include "shell/terminate_signals.h"

int main(int argc, char** argv) {
    ormalux::gtk::catch_terminate_signals();  // as the program does, first thing
    const ormalux::Endpoints endpoints;
    ormalux::gtk::GtkShell host(argc, argv, endpoints, {.console_to_stdout = true});
    return ormalux::run(host, ormalux::gtk::page_files(), endpoints);
}
