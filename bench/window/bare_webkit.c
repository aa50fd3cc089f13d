/* A bare WebKitGTK window of the widget's kind, for comparison with it: one undecorated,
   transparent (RGBA) window holding one transparent web view on a small inline page, shown
   once the page has loaded, at WebKit's default (GL) compositing path. When the page's first
   script runs it prints "script MS" (Unix ms) on standard output. With --no-accel the web view
   composites without the GPU. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><style>html,body{margin:0;background:transparent;overflow:hidden}"
    "div{display:inline-block;padding:5px 12px;border-radius:13px;background:#1d232d;"
    "color:#d6dbe4;font:12px monospace}</style></head>"
    "<body><div>bare</div><script>document.title = 'script';</script></body></html>";

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
    (void)view;
    if (event == WEBKIT_LOAD_FINISHED)
        gtk_widget_show_all(GTK_WIDGET(window));
}

static void on_title(WebKitWebView* view, GParamSpec* spec, gpointer data) {
    (void)spec;
    (void)data;
    const char* title = webkit_web_view_get_title(view);
    static int done = 0;
    if (!done && title != NULL && strcmp(title, "script") == 0) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        printf("script %lld\n", (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
        fflush(stdout);
        done = 1;
    }
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare WebKit");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 58);
    GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
    if (visual != NULL)
        gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    GtkWidget* view = webkit_web_view_new();
    if (argc > 1 && strcmp(argv[1], "--no-accel") == 0) {
        webkit_settings_set_hardware_acceleration_policy(
            webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), window);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, NULL);
    gtk_main();
    return 0;
}
