#include "platform/desktop/native_dialogs.h"

#include <gtk/gtk.h>

#include <future>

#include "platform/desktop/main_loop.h"

namespace tidewell::platform {
namespace {

using Kind = FolderChoice::Kind;

// What the chooser holds when the person accepted it.
FolderChoice accepted_choice(GtkFileChooser* chooser) {
  GFile* file = gtk_file_chooser_get_file(chooser);
  if (file == nullptr) return {Kind::not_local, {}};
  char* path = g_file_get_path(file);
  g_object_unref(file);
  if (path == nullptr) return {Kind::not_local, {}};
  FolderChoice choice{Kind::chosen, path};
  g_free(path);
  return choice;
}

void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
  auto* answer = static_cast<std::promise<FolderChoice>*>(data);
  answer->set_value(response == GTK_RESPONSE_ACCEPT ? accepted_choice(GTK_FILE_CHOOSER(dialog))
                                                    : FolderChoice{Kind::dismissed, {}});
  delete answer;
  g_object_unref(dialog);
}

// Shows one chooser on the main thread and waits for its answer. The
// dialog owns the promise from the moment it shows; work the loop drops
// unrun breaks the promise, which counts as a failed dialog.
FolderChoice show(GtkFileChooserAction action, const std::string& title) {
  auto answer = std::make_unique<std::promise<FolderChoice>>();
  std::future<FolderChoice> chosen = answer->get_future();
  auto pending = std::make_shared<std::unique_ptr<std::promise<FolderChoice>>>(std::move(answer));
  run_on_main([pending, action, title] {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), nullptr, action, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending->release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  try {
    return chosen.get();
  } catch (const std::future_error&) {
    return {Kind::failed, {}};
  }
}

class NativeDialogs final : public FolderDialog {
 public:
  FolderChoice choose_folder(const std::string& title) override {
    return show(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title);
  }
  FolderChoice choose_file(const std::string& title) override {
    return show(GTK_FILE_CHOOSER_ACTION_OPEN, title);
  }
};

}  // namespace

std::shared_ptr<FolderDialog> native_dialogs() { return std::make_shared<NativeDialogs>(); }

}  // namespace tidewell::platform
