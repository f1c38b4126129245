/*
 * Opens a GTK native file chooser for the page's folder or file pick and hands the result to a
 * callback once the user responds. open_file_dialog builds the dialog, moves the callback into a
 * heap record that the response handler takes over, and returns at once; picked turns the
 * chooser's selection into Json.
 */
#include "lib/desktop/file_dialog.h"

#include <memory>

#include "platform/glib_ptr.h"

namespace ostrel::lib::desktop {
namespace {

struct OpenDialog {
  GtkFileChooserNative* dialog;
  bool multiple;
  std::function<void(Json)> done;
};

// With one pick the result is a path string, or null if the chooser holds none; with `multiple` it
// is always an array, which may be empty.
Json picked(GtkFileChooser* chooser, bool multiple) {
  if (!multiple) {
    platform::GCharPtr path(gtk_file_chooser_get_filename(chooser));
    return path ? Json(path.get()) : Json(nullptr);
  }
  Json paths = Json::array();
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = names; item != nullptr; item = item->next) {
    paths.push_back(static_cast<const char*>(item->data));
  }
  // Each name in the list is an owned string, so the list and its strings are freed together once
  // copied into Json.
  g_slist_free_full(names, g_free);
  return paths;
}

}  // namespace

void open_file_dialog(GtkWindow* parent, const DialogRequest& request,
                      std::function<void(Json)> done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request.title.c_str(), parent,
      request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), request.multiple);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  // Kept on the heap so it outlives this call; the response handler owns it through a unique_ptr
  // and deletes it after the first response.
  auto* open = new OpenDialog{dialog, request.multiple, std::move(done)};
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkNativeDialog*, gint response, gpointer data) noexcept {
                     std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
                     Json result = response == GTK_RESPONSE_ACCEPT
                                       ? picked(GTK_FILE_CHOOSER(open->dialog), open->multiple)
                                       : Json(nullptr);
                     open->done(std::move(result));
                     g_object_unref(open->dialog);
                   }),
                   open);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace ostrel::lib::desktop
