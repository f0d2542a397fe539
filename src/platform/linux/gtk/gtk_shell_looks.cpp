// The GTK shell's windows, how they look and take clicks: the input shape
// (a window that lets clicks through), the shape cut out of a window where no
// compositor blends its transparent parts, and the background colour of the
// window, its title bar and its web view.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/linux/gtk/gtk_shell_internal.hpp"

namespace velto::linux_shell {
namespace {

std::string css_color(Color c) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%.3f)", int(c.red * 255 + 0.5), int(c.green * 255 + 0.5),
                int(c.blue * 255 + 0.5), c.alpha);
  return buf;
}

}  // namespace

void GtkShell::Impl::apply_input_shape(WindowEntry& entry) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry.window));
  if (!gdk) return;
  if (entry.click_through) {
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
    cairo_region_destroy(empty);
  } else {
    gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
  }
}

void GtkShell::Impl::apply_window_shape(WindowEntry& entry) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry.window));
  if (!gdk) return;
  // A compositor blends the transparent part with what lies below: nothing to cut.
  if (!entry.shape || gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(entry.window)))) {
    gdk_window_shape_combine_region(gdk, nullptr, 0, 0);
    return;
  }
  // The shape as a 1-bit mask of a rounded rectangle, turned into a region.
  const Rect& r = *entry.shape;
  const int width = std::max({1, gdk_window_get_width(gdk), static_cast<int>(std::ceil(r.x + r.width))});
  const int height = std::max({1, gdk_window_get_height(gdk), static_cast<int>(std::ceil(r.y + r.height))});
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, width, height);
  cairo_t* cr = cairo_create(mask);
  const double radius = std::clamp(entry.shape_radius, 0.0, std::min(r.width, r.height) / 2);
  if (r.width > 0 && r.height > 0) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.x + r.width - radius, r.y + radius, radius, -G_PI / 2, 0);
    cairo_arc(cr, r.x + r.width - radius, r.y + r.height - radius, radius, 0, G_PI / 2);
    cairo_arc(cr, r.x + radius, r.y + r.height - radius, radius, G_PI / 2, G_PI);
    cairo_arc(cr, r.x + radius, r.y + radius, radius, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
  gdk_window_shape_combine_region(gdk, region, 0, 0);
  cairo_region_destroy(region);
  cairo_surface_destroy(mask);
  // Parts that were cut away and come back must show the page's last frame,
  // not what the toolkit cleared them to while they were outside the shape.
  gtk_widget_queue_draw(GTK_WIDGET(entry.window));
}

void GtkShell::set_click_through_impl(Window& window, bool ignore) {
  auto* e = static_cast<WindowEntry*>(&window);
  e->click_through = ignore;
  impl_->apply_input_shape(*e);
}

void GtkShell::set_window_shape_impl(Window& window, std::optional<Rect> shape, double corner_radius) {
  auto* e = static_cast<WindowEntry*>(&window);
  e->shape = shape;
  e->shape_radius = corner_radius;
  impl_->apply_window_shape(*e);
}

void GtkShell::set_background_color_impl(Window& window, Color color) {
  auto* e = static_cast<WindowEntry*>(&window);
  if (!e->css) {
    e->css = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(e->window)), GTK_STYLE_PROVIDER(e->css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (e->header)
      gtk_style_context_add_provider(gtk_widget_get_style_context(e->header), GTK_STYLE_PROVIDER(e->css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  const std::string c = css_color(color);
  const std::string css = "window { background-color: " + c + "; }\n#velto-titlebar { background: " + c +
                          "; border: none; box-shadow: none; color: rgba(255,255,255,0.87); }\n"
                          "#velto-titlebar button { color: rgba(255,255,255,0.87); }\n";
  gtk_css_provider_load_from_data(e->css, css.c_str(), -1, nullptr);
  if (!e->options.transparent) {
    GdkRGBA rgba{color.red, color.green, color.blue, color.alpha};
    webkit_web_view_set_background_color(e->view, &rgba);
  }
}

}  // namespace velto::linux_shell
