/*
 * Puts the receiver's web page in a GTK window whose WebKit view loads only from the custom scheme
 * at "<scheme>://localhost/", answered in-process by `settings_.serve`. Nothing is built until the
 * first `show()`, which calls `build()`: it sets up the web context, the message channel, the view
 * and the window, then loads the start page. Navigations and new windows outside that origin are
 * blocked and reported through `on_refused`. Page messages go to `settings_.on_message`, and its
 * reply is posted back to the main loop before it reaches the page. Closing the window only hides
 * it, so the same view and page state come back on the next show.
 */
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>

#include "platform/desktop/main_loop.h"
#include "platform/linux/desktop/app_window_gtk.h"
#include "platform/linux/desktop/pixbuf.h"

namespace tidewell::platform {
namespace {

// Lets a `unique_ptr` drop one GObject reference instead of calling `delete`.
template <class T>
struct Unref {
  void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref<T>>;

class GtkAppWindow final : public AppWindow {
 public:
  explicit GtkAppWindow(WindowSettings settings)
      : settings_(std::move(settings)),
        origin_(settings_.scheme + "://localhost/") {}

  ~GtkAppWindow() override {
    // Destroying the toplevel also destroys the view it contains, so `view_` is not released on
    // its own.
    if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
  }

  // The window, its web view and with them WebKit's own processes are made
  // on the first show: a receiver that stays in the tray never pays for them.
  Result<void> build() {
    // Data and cache share one folder. The context keeps its own reference to the manager, so the
    // local one is dropped just after.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", settings_.data_folder.c_str(), "base-cache-directory",
        settings_.data_folder.c_str(), nullptr);
    context_.reset(webkit_web_context_new_with_website_data_manager(data));
    g_object_unref(data);
    // `this` is passed with no destroy notify, so requests reach the object only while it lives.
    webkit_web_context_register_uri_scheme(context_.get(), settings_.scheme.c_str(), &GtkAppWindow::serve_request,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, settings_.scheme.c_str());

    content_.reset(webkit_user_content_manager_new());
    // On failure `window_` stays null, so a later `show()` runs `build()` again and resets the
    // context and content manager.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content_.get(), settings_.message_handler.c_str(), nullptr)) {
      return fail("cannot register the page's message handler");
    }
    // The detailed signal name carries the handler's name, so only that handler's messages reach
    // `on_message`.
    std::string signal = "script-message-with-reply-received::" + settings_.message_handler;
    g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(&GtkAppWindow::on_message), this);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                         "user-content-manager", content_.get(), nullptr));
    WebKitSettings* web = webkit_web_view_get_settings(view_);
    g_object_set(web, "enable-developer-extras", FALSE, "enable-write-console-messages-to-stdout", FALSE,
                 "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls", FALSE,
                 "allow-universal-access-from-file-urls", FALSE, "enable-back-forward-navigation-gestures", FALSE,
                 "enable-javascript", TRUE, nullptr);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkAppWindow::on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&GtkAppWindow::on_create), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(&GtkAppWindow::on_permission_request), this);
    // No data is passed because `on_context_menu` uses none.
    g_signal_connect(view_, "context-menu", G_CALLBACK(&GtkAppWindow::on_context_menu), nullptr);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkAppWindow::on_page_process_ended), this);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, settings_.title.c_str());
    gtk_window_set_default_size(window_, settings_.width, settings_.height);
    GdkGeometry limits{};
    limits.min_width = settings_.min_width;
    limits.min_height = settings_.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &limits, GDK_HINT_MIN_SIZE);
    if (settings_.icon) {
      // `pixbuf_of` hands over a reference and the window takes its own, so ours is released.
      GdkPixbuf* icon = pixbuf_of(*settings_.icon);
      gtk_window_set_icon(window_, icon);
      g_object_unref(icon);
    }
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkAppWindow::on_delete), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // Only the view is shown here; the window appears in `show()`.
    gtk_widget_show(GTK_WIDGET(view_));

    load_start_page();
    return {};
  }

  void show() override {
    if (window_ == nullptr) {
      // A failed build is printed and the window stays unshown; the next call tries again.
      if (auto built = build(); !built) {
        std::fprintf(stderr, "The receiver's window cannot open: %s\n", built.error().c_str());
        return;
      }
    }
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_present(window_);
  }
  void hide() override {
    if (window_ != nullptr) gtk_widget_hide(GTK_WIDGET(window_));
  }
  bool visible() const override { return window_ != nullptr && gtk_widget_get_visible(GTK_WIDGET(window_)); }

  WebKitWebView* view() const { return view_; }
  GtkWindow* window() const { return window_; }

 private:
  // A prefix match on the whole origin including its trailing '/': "<scheme>://localhost/a.html"
  // matches, while "<scheme>://localhostx/" does not.
  bool ours(const char* address) const { return address != nullptr && std::string_view(address).starts_with(origin_); }

  void refused(const char* address) {
    if (settings_.on_refused) settings_.on_refused(address != nullptr ? address : "");
  }

  // Only addresses inside the origin reach `serve`, with the request's path; anything else, or a
  // path `serve` declines, ends with a not-found error.
  static void serve_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkAppWindow*>(data);
    std::optional<ServedFile> file;
    if (self->ours(webkit_uri_scheme_request_get_uri(request))) {
      file = self->settings_.serve(webkit_uri_scheme_request_get_path(request));
    }
    if (!file) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The size is read before the bytes are moved into the heap string, which afterwards belongs
    // to the GBytes and is deleted by its free function.
    const auto size = static_cast<gint64>(file->bytes.size());
    auto* text = new std::string(std::move(file->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                               [](gpointer owned) { delete static_cast<std::string*>(owned); }, text);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
    // Every response carries the configured Content-Security-Policy, whatever the file.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", self->settings_.content_security_policy.c_str());
    soup_message_headers_append(headers, "Content-Type", file->content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* self = static_cast<GtkAppWindow*>(data);
    // A message from a page that has left the origin is answered with an error and never reaches
    // `on_message`.
    if (!self->ours(webkit_web_view_get_uri(self->view_))) {
      webkit_script_message_reply_return_error_message(reply, "Not allowed");
      return TRUE;
    }
    // The reply and the JS context are held until `answer` runs, which releases both.
    webkit_script_message_reply_ref(reply);
    auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    // The answer may come from any thread; the page gets it on this one, as
    // its JSON text, which the page parses itself: built here as objects it
    // would only be taken apart again to cross to the page's process.
    auto answer = [reply, context](const std::string& json) {
      JSCValue* result = jsc_value_new_string(context, json.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    // When no JSON comes back, the handler receives the text "null".
    char* json = jsc_value_to_json(value, 0);
    std::string text = json != nullptr ? json : "null";
    g_free(json);
    // `on_message` may call back from any thread; `run_on_main` moves the answer onto the main
    // loop, where the reply is safe to touch.
    self->settings_.on_message(std::move(text), [answer](std::string json) {
      run_on_main([answer, json = std::move(json)] { answer(json); });
    });
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<GtkAppWindow*>(data);
    // Responses are always let through. Only a navigation action to an address inside the origin
    // is allowed; every other decision is ignored and reported.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && self->ours(address)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
      self->refused(address);
    }
    return TRUE;
  }

  // Returning null opens no new view; the requested address is only reported.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    static_cast<GtkAppWindow*>(data)->refused(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    return nullptr;
  }

  // `start_path` is expected to begin with '/', which is dropped before it is joined to the
  // origin: "/index.html" becomes "<scheme>://localhost/index.html". An empty `start_path` would
  // make `substr(1)` throw.
  void load_start_page() { webkit_web_view_load_uri(view_, (origin_ + settings_.start_path.substr(1)).c_str()); }

  // The page's own process crashed or outgrew its memory: the window would
  // stay blank, so the page starts again.
  static void on_page_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    // A process ended on purpose through the API is left alone.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    static_cast<GtkAppWindow*>(data)->load_start_page();
  }

  // Every permission the page asks for is denied.
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  // The web view's own menu offers Back, Forward and Reload, and a reload
  // throws away what the person typed and found. The page gets no menu;
  // a text field keeps its editing entries (cut, copy, paste and the like).
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                  gpointer) {
    if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
    // Items are removed from the menu while looping, so the loop walks a copy of the list.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* entry = items; entry != nullptr; entry = entry->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
      switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
          break;
        default:
          webkit_context_menu_remove(menu, item);
      }
    }
    g_list_free(items);
    // FALSE lets the trimmed menu appear; the TRUE above suppresses the menu outside text fields.
    return FALSE;
  }

  // Hiding instead of destroying keeps `window_` and `view_` valid for the next `show()`.
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_widget_hide(widget);
    return TRUE;
  }

  WindowSettings settings_;
  const std::string origin_;
  Owned<WebKitWebContext> context_;
  Owned<WebKitUserContentManager> content_;
  // Neither pointer owns its widget: the GTK widget tree holds them, and both are null until
  // `build()` sets them.
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
};

}  // namespace

// Never fails, since all GTK and WebKit work waits for the first show.
Result<std::unique_ptr<AppWindow>> create_app_window(WindowSettings settings) {
  return std::unique_ptr<AppWindow>(std::make_unique<GtkAppWindow>(std::move(settings)));
}

// Both helpers assume `window` came from `create_app_window`; the `static_cast` does not check
// that.
WebKitWebView* web_view_of(AppWindow& window) { return static_cast<GtkAppWindow&>(window).view(); }
GtkWindow* gtk_window_of(AppWindow& window) { return static_cast<GtkAppWindow&>(window).window(); }

}  // namespace tidewell::platform
