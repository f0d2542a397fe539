// The GTK shell's windows: each a GtkWindow holding one web view; their
// signals and the keys they pass to the local key monitor; on Wayland the
// non-activating panels as layer surfaces. How they look and take clicks is
// in gtk_shell_looks.cpp.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#if VELTO_HAVE_LAYER_SHELL
#include <gtk-layer-shell/gtk-layer-shell.h>
#endif

#include "platform/linux/gtk/gtk_shell_internal.hpp"
#include "platform/linux/input/keymap.hpp"

namespace velto::linux_shell {
namespace {

// --- window events -----------------------------------------------------------

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  const CloseAction action = entry->shell->window_event(entry->label, WindowEventKind::CloseRequested);
  return action == CloseAction::Prevent ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  GtkShell::Impl* impl = entry->shell;
  const std::string label = entry->label;
  g_signal_handlers_disconnect_by_data(entry->content, entry);
  if (entry->show_source) g_source_remove(entry->show_source), entry->show_source = 0;
  if (entry->activation_check) g_source_remove(entry->activation_check), entry->activation_check = 0;
  auto it = impl->windows.find(label);
  std::unique_ptr<WindowEntry> owned;
  if (it != impl->windows.end() && it->second.get() == entry) {
    owned = std::move(it->second);
    impl->windows.erase(it);
  }
  impl->window_event(label, WindowEventKind::Destroyed);
  if (owned) {
    g_clear_object(&owned->content);
    g_clear_object(&owned->css);
  }
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  entry->shell->window_event(entry->label, WindowEventKind::Focused);
  return FALSE;
}
gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  entry->shell->window_event(entry->label, WindowEventKind::Unfocused);
  return FALSE;
}
gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  const std::string label = entry->label;
  GtkShell::Impl* impl = entry->shell;
  const bool moved = event->x != entry->last_x || event->y != entry->last_y;
  const bool resized = event->width != entry->last_w || event->height != entry->last_h;
  entry->last_x = event->x, entry->last_y = event->y, entry->last_w = event->width, entry->last_h = event->height;
  if (moved) impl->window_event(label, WindowEventKind::Moved);
  if (resized && impl->find(label)) impl->window_event(label, WindowEventKind::Resized);
  return FALSE;
}
// A transparent window is app-paintable, so the toolkit never paints its
// background: each draw starts from a clear window instead, and nothing of an
// earlier frame can show where the page now leaves the window transparent.
gboolean clear_before_draw(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // The window manager's framing can reset the input shape: apply it after every map.
  if (entry->click_through) entry->shell->apply_input_shape(*entry);
  if (entry->shape) entry->shell->apply_window_shape(*entry);
  // A Wayland desktop finds a window's desktop entry (its name, its icon) by
  // the window's application id, which is the entry's name; the toolkit
  // would give the program's name.
  const std::string& id = entry->shell->options.application_id;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry->window));
  if (!entry->layer && !id.empty() && GDK_IS_WAYLAND_WINDOW(gdk))
    gdk_wayland_window_set_application_id(gdk, id.c_str());
  return FALSE;
}

// Keys in the program's own windows pass the local key monitor before the page.
// GDK's modifier bits and key values are X11's (the X11 keymap maps them);
// Super may also come as GDK's own virtual bit. Keys are named by place: the
// hardware keycode is an XKB keycode on both backends (the evdev code + 8 on
// Wayland, as X.org's evdev driver numbers them), so one table names them;
// but the keys that mean the same in every layout (Return, Escape, the
// arrows...) by what they type, which also holds under a keymap that moved
// them (a remapped key, a typing tool's virtual keyboard).
gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  const TapCallback& monitor = entry->shell->local_key_monitor;
  if (!monitor) return FALSE;
  // A key its page did not handle, WebKit dispatches again (a copy, through
  // the window once more): the monitor saw it already when the display
  // delivered it.
  if (reinterpret_cast<GdkEvent*>(event) != entry->shell->display_event) return FALSE;
  const bool down = event->type == GDK_KEY_PRESS;
  InputEvent input;
  input.modifiers = x11::modifiers_for_x_state(event->state);  // the state before this event
  if (event->state & GDK_SUPER_MASK) input.modifiers = input.modifiers | Modifier::Super;
  if (const auto modifier = x11::modifier_for_keysym(event->keyval)) {
    input.type = InputEventType::FlagsChanged;
    input.modifiers = down ? input.modifiers.with(*modifier) : input.modifiers.without(*modifier);
  } else {
    input.type = down ? InputEventType::KeyDown : InputEventType::KeyUp;
  }
  input.key =
      x11::layout_independent_key_for_keysym(event->keyval).value_or(x11::key_for_x_keycode(event->hardware_keycode));
  if (input.key == Key::Other && input.type != InputEventType::FlagsChanged) return FALSE;  // a key with no name
  return monitor(input) == TapDecision::Swallow ? TRUE : FALSE;
}

constexpr guint kFirstShowBoundMs = 2000;

// A window is focused only on a user's request (a shortcut, the tray, a tap,
// a button), but window managers weigh a program's activation request against
// their own idea of the user's last input, and on a busy desktop some refuse
// it. A window still without the focus a moment later is asked for again as
// the user's own request, which they grant.
constexpr guint kActivationCheckMs = 300;

void request_activation_as_user(GdkWindow* gdk) {
  GdkDisplay* display = gdk_window_get_display(gdk);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = GDK_WINDOW_XID(gdk);
  event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // source: acting for the user
  event.xclient.data.l[1] = static_cast<long>(gdk_x11_get_server_time(gdk));
  XSendEvent(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk_get_default_root_window()), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(GDK_DISPLAY_XDISPLAY(display));
}

gboolean activate_if_unfocused(gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  entry->activation_check = 0;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry->window));
  if (!GDK_IS_X11_WINDOW(gdk) || !gtk_widget_get_visible(GTK_WIDGET(entry->window)) ||
      gtk_window_is_active(entry->window))
    return G_SOURCE_REMOVE;
  std::fprintf(stderr, "[shell] Window \"%s\" did not get the focus; asking again\n", entry->label.c_str());
  request_activation_as_user(gdk);
  return G_SOURCE_REMOVE;
}

gboolean first_show(gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  entry->show_source = 0;
  entry->shell->show(*entry);
  return G_SOURCE_REMOVE;
}

#if VELTO_HAVE_LAYER_SHELL
// A layer surface has no place of its own in the layout: it lies on one
// monitor, anchored to that monitor's top-left corner by margins. The asked
// point (layout coordinates, logical pixels, as GDK's monitor geometry) picks
// the monitor holding it (the nearest when none does).
void place_layer_surface(WindowEntry& entry) {
  if (!entry.frame) return;
  const int x = static_cast<int>(std::lround(entry.frame->x));
  const int y = static_cast<int>(std::lround(entry.frame->y));
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(gtk_widget_get_display(GTK_WIDGET(entry.window)), x, y);
  GdkRectangle area{0, 0, 0, 0};
  if (monitor) gdk_monitor_get_geometry(monitor, &area);
  gtk_layer_set_monitor(entry.window, monitor);
  gtk_layer_set_margin(entry.window, GTK_LAYER_SHELL_EDGE_LEFT, std::max(0, x - area.x));
  gtk_layer_set_margin(entry.window, GTK_LAYER_SHELL_EDGE_TOP, std::max(0, y - area.y));
}

// Turns a window into an overlay layer surface, which the toolkit allows only
// before the window is realized (the shell leaves windows unrealized on
// Wayland until they show; one realized already is taken down first).
void make_layer_surface(WindowEntry& entry) {
  GtkWidget* widget = GTK_WIDGET(entry.window);
  const bool shown = gtk_widget_get_visible(widget);
  if (gtk_widget_get_realized(widget)) {
    if (shown) gtk_widget_hide(widget);
    gtk_widget_unrealize(widget);
  }
  gtk_layer_init_for_window(entry.window);
  gtk_layer_set_namespace(entry.window, "velto-panel");
  gtk_layer_set_layer(entry.window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  gtk_layer_set_anchor(entry.window, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
  gtk_layer_set_anchor(entry.window, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
  gtk_layer_set_keyboard_mode(entry.window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  entry.layer = true;
  place_layer_surface(entry);
  if (shown) entry.shell->show(entry);
}
#endif

}  // namespace

// A panel on XWayland asks the window manager for the focus once it is
// mapped (before, the request would be ignored), as a pager does: the
// compositor's focus-stealing prevention refuses the application's own
// request while a native window has the focus, and honours a pager's. It
// gives the focus back to that window when the panel hides.
namespace {
gboolean take_keyboard_when_mapped(GtkWidget* widget, GdkEvent*, gpointer) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return FALSE;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = GDK_WINDOW_XID(gdk);
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // source: a pager
  event.xclient.data.l[1] = static_cast<long>(gdk_x11_get_server_time(gdk));
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
  return FALSE;
}
}  // namespace

void GtkShell::Impl::show(WindowEntry& entry) {
#if VELTO_HAVE_LAYER_SHELL
  // A Wayland client never sees other clients' keys: a panel that waits for
  // Return or Escape must have the keyboard itself while it is shown.
  if (entry.layer) gtk_layer_set_keyboard_mode(entry.window, GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
#endif
  gtk_widget_show(GTK_WIDGET(entry.window));
}

void GtkShell::Impl::hide(WindowEntry& entry) {
#if VELTO_HAVE_LAYER_SHELL
  // ...and gives it back as it goes: the compositor returns the keyboard
  // (and, where it took that too, the activation) to the application that
  // had it.
  if (entry.layer) gtk_layer_set_keyboard_mode(entry.window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
#endif
  gtk_widget_hide(GTK_WIDGET(entry.window));
  // Sent at once, not at the next turn of the main loop: what the program
  // types into that application next must find it with the keyboard.
  if (entry.layer || entry.takes_keyboard) gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(entry.window)));
}

Shell::Window* GtkShell::find_window(std::string_view label) { return impl_->find(label); }

std::expected<void, std::string> GtkShell::create_window_impl(const WindowOptions& o) {
  auto entry = std::make_unique<WindowEntry>();
  entry->shell = impl_.get();
  entry->label = o.label;
  entry->options = o;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  entry->window = GTK_WINDOW(window);
  gtk_window_set_title(entry->window, o.title.c_str());
  gtk_window_set_resizable(entry->window, o.resizable);
  gtk_window_set_decorated(entry->window, o.decorations);
  gtk_window_set_keep_above(entry->window, o.always_on_top);
  gtk_window_set_focus_on_map(entry->window, o.focus_on_show);
  gtk_window_set_default_size(entry->window, int(o.width), int(o.height));
  if (o.decorations && o.transparent_titlebar) {
    // A client-side title bar in the window's own colour, the page below it.
    entry->header = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(entry->header), TRUE);
    gtk_header_bar_set_title(GTK_HEADER_BAR(entry->header), o.title.c_str());
    gtk_widget_set_name(entry->header, "velto-titlebar");
    gtk_window_set_titlebar(entry->window, entry->header);
  }
  if (o.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(clear_before_draw), nullptr);
  }
  if (!o.shadow && !o.decorations) gtk_window_set_type_hint(entry->window, GDK_WINDOW_TYPE_HINT_UTILITY);

  add_page_bridge(*entry);

  // Later views share the first one's web process (much less memory, faster load).
  WebKitWebContext* context = impl_->web_context();
  WebKitWebView* related = impl_->windows.empty() ? nullptr : impl_->windows.begin()->second->view;
  GtkWidget* view = related
                        ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                                  entry->content, "settings", impl_->settings, nullptr))
                        : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                                  entry->content, "settings", impl_->settings, nullptr));
  entry->view = WEBKIT_WEB_VIEW(view);
  if (o.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(entry->view, &clear);
  }
  if (!o.resizable) gtk_widget_set_size_request(view, int(o.width), int(o.height));
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  if (entry->header) gtk_widget_show_all(entry->header);

  connect_navigation(*entry);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), entry.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), entry.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), entry.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), entry.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), entry.get());
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), entry.get());
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), entry.get());
  g_signal_connect(window, "key-release-event", G_CALLBACK(on_key), entry.get());

  if (o.position) {
    gtk_window_move(entry->window, int(o.position->x), int(o.position->y));
    entry->frame = Rect{o.position->x, o.position->y, o.width, o.height};
  } else {
    gtk_window_set_position(entry->window, GTK_WIN_POS_CENTER);
  }
  // On Wayland the window stays unrealized until it shows: one made
  // non-activating right after this becomes a layer surface, which must be
  // set up before the window is realized.
  if (!impl_->wayland) gtk_widget_realize(window);

  webkit_web_view_load_uri(entry->view, impl_->page_url(o.page).c_str());
  WindowEntry* raw = entry.get();
  impl_->windows.emplace(o.label, std::move(entry));
  // Shown once the page's document is committed, and so after the calling job
  // is done: options set right after creation (non-activating, click-through)
  // are in place before the window is mapped, and the view is not mapped
  // before its page exists, which made the toolkit wait ~500 ms for the web
  // process before the page could even commit. Shown anyway after a bound.
  if (o.visible) raw->show_source = g_timeout_add(kFirstShowBoundMs, first_show, raw);
  return {};
}

void GtkShell::show_window_impl(Window& window) {
  auto* e = static_cast<WindowEntry*>(&window);
  if (e->show_source) g_source_remove(e->show_source), e->show_source = 0;
  impl_->show(*e);
}

void GtkShell::hide_window_impl(Window& window) {
  auto* e = static_cast<WindowEntry*>(&window);
  if (e->show_source) g_source_remove(e->show_source), e->show_source = 0;
  if (e->activation_check) g_source_remove(e->activation_check), e->activation_check = 0;
  impl_->hide(*e);
}

void GtkShell::focus_window_impl(Window& window) {
  auto* e = static_cast<WindowEntry*>(&window);
  if (e->show_source) g_source_remove(e->show_source), e->show_source = 0;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(e->window));
  if (!GDK_IS_X11_WINDOW(gdk)) {
    // Wayland (no X11 window): the toolkit asks the compositor through its
    // activation protocol; whether the window gets the focus is its call.
    gtk_window_present_with_time(e->window, GDK_CURRENT_TIME);
    return;
  }
  // A real server timestamp: focus-stealing prevention ignores GDK_CURRENT_TIME
  // requests. It is also the window's user time: the program itself sees no
  // input before its windows are asked for (the keys that ask are global
  // shortcuts and taps), and a user time of 0 tells the window manager not to
  // focus the window as it maps.
  const guint32 time = gdk_x11_get_server_time(gdk);
  gdk_x11_window_set_user_time(gdk, time);
  gtk_window_present_with_time(e->window, time);
  if (e->activation_check) g_source_remove(e->activation_check);
  e->activation_check = g_timeout_add(kActivationCheckMs, activate_if_unfocused, e);
}

void GtkShell::destroy_window_impl(Window& window) {
  auto* e = static_cast<WindowEntry*>(&window);
  g_signal_handlers_disconnect_by_func(e->window, reinterpret_cast<gpointer>(on_delete), e);
  gtk_widget_destroy(GTK_WIDGET(e->window));  // on_destroy removes the entry
}

void GtkShell::set_window_frame_impl(Window& window, Rect frame) {
  auto* e = static_cast<WindowEntry*>(&window);
  // A layer surface follows its card, asked once per frame of the page
  // while the card changes: the same frame again is no new configure.
  if (e->layer && e->frame == frame) return;
  const int w = std::max(1, int(frame.width + 0.5)), h = std::max(1, int(frame.height + 0.5));
  if (!e->options.resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(e->view), w, h);
    // A window that cannot be resized takes its content's natural size,
    // which a web view keeps at the largest it ever had: such a window never
    // shrank. Resizable with its least and greatest size at the frame, it
    // takes the frame's size, and still cannot be resized by hand.
    gtk_window_set_resizable(e->window, TRUE);
    GdkGeometry limits{};
    limits.min_width = limits.max_width = w;
    limits.min_height = limits.max_height = h;
    gtk_window_set_geometry_hints(e->window, nullptr, &limits,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  gtk_window_resize(e->window, w, h);
  e->frame = frame;
#if VELTO_HAVE_LAYER_SHELL
  if (e->layer) return place_layer_surface(*e);
#endif
  gtk_window_move(e->window, int(frame.x + 0.5), int(frame.y + 0.5));
}

// Layer surfaces are placed and blended by the compositor, with no window
// manager between: a panel there is sized to its content.
bool GtkShell::panels_follow_content_impl() const { return impl_->layer_shell; }

void GtkShell::make_non_activating_impl(Window& window) {
  auto* e = static_cast<WindowEntry*>(&window);
#if VELTO_HAVE_LAYER_SHELL
  if (impl_->layer_shell) {
    if (e->layer) return;  // asked again after every show
    make_layer_surface(*e);
    std::printf("[WindowUtils] Configured window as non-activating floating panel (a layer surface)\n");
    std::fflush(stdout);
    return;
  }
#endif
  // X11: a window the window manager keeps above the others and never
  // focuses. A native Wayland client without layer surfaces (GNOME with no
  // X server) has no protocol for either: the compositor places the window
  // and may focus it, and the hints below change nothing there. Through
  // XWayland the panel is focused while shown (take_keyboard_when_mapped):
  // no key of a native application reaches an X11 client otherwise.
  if (impl_->panels_take_keyboard && !e->takes_keyboard) {
    e->takes_keyboard = true;
    g_signal_connect(e->window, "map-event", G_CALLBACK(take_keyboard_when_mapped), e);
  }
  gtk_window_set_accept_focus(e->window, e->takes_keyboard);
  gtk_window_set_focus_on_map(e->window, FALSE);
  gtk_window_set_keep_above(e->window, TRUE);
  gtk_window_set_skip_taskbar_hint(e->window, TRUE);
  gtk_window_set_skip_pager_hint(e->window, TRUE);
  gtk_window_set_type_hint(e->window, GDK_WINDOW_TYPE_HINT_UTILITY);
  std::printf("[WindowUtils] Configured window as non-activating floating panel\n");
  std::fflush(stdout);
}

Shell::WindowPixels GtkShell::window_pixels(Window& window) {
  auto& entry = static_cast<WindowEntry&>(window);
  GtkWidget* widget = GTK_WIDGET(entry.window);
  const int scale = gtk_widget_get_scale_factor(widget);
  GdkRectangle frame{0, 0, 0, 0};
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_get_frame_extents(gdk, &frame);
  GtkAllocation inner{};
  gtk_widget_get_allocation(GTK_WIDGET(entry.view), &inner);
  WindowPixels pixels;
  pixels.scale_factor = scale;
  pixels.outer_x = frame.x * scale;
  pixels.outer_y = frame.y * scale;
  pixels.outer_width = frame.width * scale;
  pixels.outer_height = frame.height * scale;
  pixels.inner_width = inner.width * scale;
  pixels.inner_height = inner.height * scale;
  return pixels;
}

std::expected<void, std::string> GtkShell::set_local_key_monitor_impl(TapCallback monitor) {
  impl_->local_key_monitor = std::move(monitor);
  return {};
}

}  // namespace velto::linux_shell
