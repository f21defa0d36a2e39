/* The floor of the page benchmark's start-up: a plain GTK 3 window with a
 * WebKitGTK view of a page of one line of text and nothing else. The page's
 * first contentful paint writes its wall-clock time (milliseconds since the
 * epoch) into the title, and the program prints it on a line of its own; it
 * stays open until it is ended. */
#include <stdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char PAGE[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>"
    "<p>Welcome</p>"
    "<script>new PerformanceObserver((list) => { for (const e of list.getEntries())"
    " if (e.name === 'first-contentful-paint') document.title = String(performance.timeOrigin + e.startTime); })"
    ".observe({ type: 'paint', buffered: true });</script>"
    "</body></html>";

static void on_title(WebKitWebView *view, GParamSpec *spec, gpointer data) {
  (void)spec;
  (void)data;
  const char *title = webkit_web_view_get_title(view);
  if (title && *title) {
    printf("%s\n", title);
    fflush(stdout);
  }
}

/* Whether the machine has a GPU render node, as the product asks before
 * gtk_init: without one it turns GDK's GL probe off, and so does the floor,
 * so that both start the same way. */
static int has_render_node(void) {
  GDir *dir = g_dir_open("/dev/dri", 0, NULL);
  if (!dir) return 0;
  int found = 0;
  for (const char *name; !found && (name = g_dir_read_name(dir));) found = g_str_has_prefix(name, "renderD");
  g_dir_close(dir);
  return found;
}

int main(int argc, char **argv) {
  if (!g_getenv("GDK_GL") && !has_render_node()) {
    g_setenv("GDK_GL", "disable", TRUE);
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  }
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget *view = webkit_web_view_new();
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), PAGE, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
