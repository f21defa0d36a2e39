// The window program's first code: after the dynamic loader, before any
// library's initialisers (GLib's, GTK's, WebKit's, some 100 ms on a cold
// start) and main, the terminate signals become close requests. Only the
// programs that hold the window link this file (it is no part of the shell
// library): a test program or a tool that links the shell keeps the signals'
// default actions, so Ctrl+C stops it.
#include "shell/terminate_signals.h"

namespace {
void catch_first(int, char**, char**) { ormalux::gtk::catch_terminate_signals_at_start(); }
}  // namespace
[[gnu::used, gnu::section(".preinit_array")]] void (*const g_catch_first)(int, char**, char**) = catch_first;
