// The least a GTK program showing the receiver's page in WebKit does: a
// window of the receiver's size with a static copy of the page. The page is
// served from the source folder given as the first argument and built once
// by its own script (with no receiver behind it); then the document as drawn
// is loaded again with scripts switched off, so nothing runs or polls. The
// idle receiver's WebKit floor.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace {

constexpr const char* kScheme = "floor";
constexpr const char* kOrigin = "floor://localhost/";

std::string folder;

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = folder + webkit_uri_scheme_request_get_path(request);
  gchar* bytes = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &bytes, &size, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* type = g_str_has_suffix(path.c_str(), ".css")  ? "text/css"
                     : g_str_has_suffix(path.c_str(), ".js") ? "text/javascript"
                                                             : "text/html";
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type);
  g_object_unref(stream);
}

// The drawn document, loaded again without its script.
void on_document(GObject* view, GAsyncResult* result, gpointer) {
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value == nullptr) return;
  char* html = jsc_value_to_string(value);
  g_object_set(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), "enable-javascript", FALSE, nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html, (std::string(kOrigin) + "index.html").c_str());
  g_free(html);
  g_object_unref(value);
}

gboolean take_document(gpointer view) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), "document.documentElement.outerHTML", -1, nullptr,
                                      nullptr, nullptr, on_document, nullptr);
  return G_SOURCE_REMOVE;
}

bool built = false;

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || built) return;
  built = true;
  // The page's script builds the page at its start; a moment later it is drawn.
  g_timeout_add(500, take_document, view);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  folder = argv[1];
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Static page");
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 780);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(kOrigin) + "index.html").c_str());
  gtk_main();
  return 0;
}
