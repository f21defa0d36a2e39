#pragma once
// The one way work reaches the GTK thread from any other.
#include <glib.h>

#include <functional>

namespace ormalux::gtk {

// Runs fn on the GTK thread, after everything queued before it: answers and
// events leave in the order they were made.
inline void on_gtk_thread(std::function<void()> fn) {
    auto* job = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}
}  // namespace ormalux::gtk
