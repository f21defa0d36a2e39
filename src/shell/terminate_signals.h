#pragma once
#include <signal.h>

// SIGTERM (a session manager at logout, a service stop), SIGINT (Ctrl+C) and
// SIGHUP (its terminal closed, an ssh session dropped) as close requests from
// the window program's first instant: the handler is put in place before
// main, before any library's initialiser runs (window_start.cpp, linked into
// the window programs only, so that a test program or a tool that links the
// shell keeps Ctrl+C's default), so that no such signal ends the window by
// its default action, however early it comes; the
// launcher (src/tools/ormalux_launcher.cpp) holds them back while the
// libraries load. Each one is noted and makes a descriptor readable; the
// window watches that descriptor once its loop runs, and start-up looks at
// the note on its way.
namespace ormalux::gtk {

// Installs the handler (idempotent; done before main in the window). Signals the
// handler notes are not blocked, so child processes start with the usual
// mask and, after exec, the default actions.
void catch_terminate_signals();

// The window program's first code (window_start.cpp): the handler in place,
// then the signals its launcher held back let through, so that one sent while
// the loader ran is taken as a close request.
void catch_terminate_signals_at_start();

// For a thread about to replace the process by exec: the signals are held
// back for the next process, whichever thread they come to, and one noted but
// not yet taken is passed on too. Answers the thread's mask before, which
// release_terminate_signals restores when the exec failed.
sigset_t hold_terminate_signals_for_exec();
void release_terminate_signals(const sigset_t& before);

// Whether a terminate signal has come since catch_terminate_signals.
bool terminate_signal_seen();

// Readable once a terminate signal has come, until its bytes are taken
// (take_terminate_bytes); -1 before catch_terminate_signals.
int terminate_signal_fd();
void take_terminate_bytes();

}  // namespace ormalux::gtk
