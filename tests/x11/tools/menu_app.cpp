// A GTK window with a menu bar (File, Edit) and a text entry, for checks of
// how Alt reaches an application with a menu bar. Writes what it sees to the
// file named by its first argument, one line each, flushed at once:
//   key KEYCODE KEYVAL   a key press the window received
//   menu NAME            a menu opened
//   select NAME          a menu bar item became the current one (keyboard focus in the bar)
#include <gtk/gtk.h>

#include <cstdio>

namespace {

std::FILE* g_out = stdout;  // one window per process: its report stream

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) {
  std::fprintf(g_out, "key %u %u\n", event->hardware_keycode, event->keyval);
  std::fflush(g_out);
  return FALSE;
}

void on_menu_shown(GtkWidget*, gpointer name) {
  std::fprintf(g_out, "menu %s\n", static_cast<const char*>(name));
  std::fflush(g_out);
}

void on_select(GtkMenuItem*, gpointer name) {
  std::fprintf(g_out, "select %s\n", static_cast<const char*>(name));
  std::fflush(g_out);
}

void add_menu(GtkWidget* bar, const char* mnemonic, const char* name, const char* item) {
  GtkWidget* top = gtk_menu_item_new_with_mnemonic(mnemonic);
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_label(item));
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  g_signal_connect(menu, "show", G_CALLBACK(on_menu_shown), const_cast<char*>(name));
  g_signal_connect(top, "select", G_CALLBACK(on_select), const_cast<char*>(name));
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc > 1) {
    g_out = std::fopen(argv[1], "w");
    if (!g_out) return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "velto-menu-app");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 200);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* bar = gtk_menu_bar_new();
  add_menu(bar, "_File", "File", "Quit");
  add_menu(bar, "_Edit", "Edit", "Copy");
  GtkWidget* entry = gtk_entry_new();
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  gtk_main();
  return 0;
}
