/*
 * Keeps a requested size as data attached to the window object; readers get that pair ahead of
 * GTK's own figure until a configure event finds the two equal.
 */
#include "shell/asked_size.h"

namespace ormalux::gtk {
namespace {

constexpr const char* kAskedSizeKey = "ormalux-asked-size";

}  // namespace

std::pair<int, int> window_size_now(GtkWindow* w) {
    int ww = 0, wh = 0;
    gtk_window_get_size(w, &ww, &wh);
    if (auto* asked = static_cast<std::pair<int, int>*>(g_object_get_data(G_OBJECT(w), kAskedSizeKey))) return *asked;
    return {ww, wh};
}

void remember_asked_size(GtkWindow* w, int width, int height) {
    // Setting the key again, clearing it or destroying the window frees the earlier pair through
    // this function.
    g_object_set_data_full(G_OBJECT(w), kAskedSizeKey, new std::pair<int, int>(width, height),
                           [](gpointer p) { delete static_cast<std::pair<int, int>*>(p); });
}

gboolean forget_asked_size_once_reached(GtkWidget* w, GdkEventConfigure*, gpointer) {
    auto* asked = static_cast<std::pair<int, int>*>(g_object_get_data(G_OBJECT(w), kAskedSizeKey));
    int ww = 0, wh = 0;
    gtk_window_get_size(GTK_WINDOW(w), &ww, &wh);
    if (asked && asked->first == ww && asked->second == wh) g_object_set_data(G_OBJECT(w), kAskedSizeKey, nullptr);
    // FALSE lets the event's other handlers run.
    return FALSE;
}
}  // namespace ormalux::gtk
