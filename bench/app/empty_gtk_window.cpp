// The least a GTK program showing a window does: an empty window of the
// receiver's size, until it is closed. The idle receiver's baseline.

#include <gtk/gtk.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Empty window");
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 780);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show(window);
  gtk_main();
  return 0;
}
