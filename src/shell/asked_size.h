#pragma once
// The size a window was asked for, until the window manager has carried the
// resize out: a position or centring asked for meanwhile uses it.
#include <gtk/gtk.h>

#include <utility>

namespace ormalux::gtk {

// The size the window has or, after a resize the window manager has not
// carried out yet, the one it was asked for.
std::pair<int, int> window_size_now(GtkWindow* w);
void remember_asked_size(GtkWindow* w, int width, int height);
// Once the window has the size it was asked for, its own size counts again
// (the window's configure-event handler).
gboolean forget_asked_size_once_reached(GtkWidget* w, GdkEventConfigure* e, gpointer);

}  // namespace ormalux::gtk
