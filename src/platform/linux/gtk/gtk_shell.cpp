// The GTK shell's start and process: the display (X11, or native Wayland in a
// Wayland session whose compositor offers layer surfaces), the web context
// every view shares, the X event filter (global shortcut, display loss),
// autostart, URL opening, exit and restart, and main-thread dispatch.
#include "platform/linux/gtk/gtk_shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <wayland-client.h>
#if VELTO_HAVE_LAYER_SHELL
#include <gtk-layer-shell/gtk-layer-shell.h>
#endif

#include "platform/linux/gtk/autostart.hpp"
#include "platform/linux/gtk/gtk_shell_internal.hpp"

namespace velto::linux_shell {
namespace fs = std::filesystem;

namespace {

// A queued main-thread job.
struct Job {
  std::function<void()> run;
};
gboolean run_job(gpointer data) {
  static_cast<Job*>(data)->run();
  return G_SOURCE_REMOVE;
}
void delete_job(gpointer data) { delete static_cast<Job*>(data); }

// The scheme, host and port of an http(s) URL ("http://localhost:1420").
std::string origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto path = url.find('/', scheme_end + 3);
  return std::string(url.substr(0, path));
}

// --- X events (global shortcut, display loss) --------------------------------

GdkFilterReturn x_event_filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  if (impl->shortcuts && impl->shortcuts->handle_event(*static_cast<XEvent*>(xevent))) return GDK_FILTER_REMOVE;
  return GDK_FILTER_CONTINUE;
}

int on_display_lost(Display*) {
  std::fprintf(stderr, "[shell] The X display went away; Velto exits\n");
  std::fflush(stderr);
  _exit(1);
}

// Every event from the display goes through here to the toolkit, marked as
// the one being delivered (see GtkShell::Impl::display_event).
void dispatch_display_event(GdkEvent* event, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  GdkEvent* outer = impl->display_event;
  impl->display_event = event;
  gtk_main_do_event(event);
  impl->display_event = outer;
}

// The toolkit's own dispatch, put back when the shell goes.
void dispatch_to_toolkit(GdkEvent* event, gpointer) { gtk_main_do_event(event); }

// What the session's Wayland compositor offers, asked before GTK picks its
// backend: whether it answers, and whether it has layer surfaces.
struct WaylandCompositor {
  bool reachable = false;
  bool layer_shell = false;
};

void on_global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
  if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0) static_cast<WaylandCompositor*>(data)->layer_shell = true;
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
constexpr wl_registry_listener kRegistryListener{on_global, on_global_remove};

WaylandCompositor probe_wayland_compositor() {
  // A socket handed over by the compositor (WAYLAND_SOCKET) is single-use:
  // taking it here would leave GTK without one. Such a client was started
  // for Wayland by its compositor; trust that.
  if (std::getenv("WAYLAND_SOCKET")) return {.reachable = true, .layer_shell = true};
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return {};
  WaylandCompositor found{.reachable = true};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &found);
  if (wl_display_roundtrip(display) < 0) found = {};
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
#if !VELTO_HAVE_LAYER_SHELL
  found.layer_shell = false;  // this build cannot make layer surfaces
#endif
  return found;
}

// WebKit opens an EGL display in the program's own process only to ask it
// which GPU render node the web process should allocate its buffers on; on
// Mesa that loads the GL driver and its LLVM (about 20 MB) into a process
// that never draws with GL. With pages painted in software and shared as
// plain memory there are no such buffers, so the node is named here instead
// (the first one there is, else one that exists nowhere) and no display is
// opened. Left alone when the DMA-BUF renderer was turned back on, which
// does need the right node, or when the environment names one already.
// X11 displays only (also XWayland's).
void name_render_device_for_software_painting() {
  const char* dmabuf_off = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  if (!dmabuf_off || std::strcmp(dmabuf_off, "0") == 0) return;
  const char* named = std::getenv("WEBKIT_WEB_RENDER_DEVICE_FILE");
  if (named && *named) return;
  std::string node = "/dev/dri/no-render-node";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/dev/dri", error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("renderD") && (node.ends_with("no-render-node") || entry.path().string() < node))
      node = entry.path().string();
  }
  g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", node.c_str(), TRUE);
}

}  // namespace

std::string_view shell_backends(bool wayland_session, bool compositor_reachable, bool compositor_has_layer_shell,
                                bool x11_display) {
  if (!wayland_session || !compositor_reachable) return "x11";
  if (compositor_has_layer_shell) return "wayland,x11";
  // Without layer surfaces a native client cannot place its panels nor keep
  // them from taking the focus; the compositor's X11 server can.
  return x11_display ? "x11" : "wayland";
}

GtkShell::Impl::~Impl() {
  gdk_event_handler_set(dispatch_to_toolkit, nullptr, nullptr);
  if (after_tray_source) g_source_remove(after_tray_source);
  for (auto& [label, entry] : windows) {
    if (entry->show_source) g_source_remove(entry->show_source);
    if (entry->activation_check) g_source_remove(entry->activation_check);
    g_signal_handlers_disconnect_by_data(entry->window, entry.get());
    gtk_widget_destroy(GTK_WIDGET(entry->window));
    g_clear_object(&entry->content);
    g_clear_object(&entry->css);
  }
  windows.clear();
  shortcuts.reset();
  if (indicator) g_object_unref(indicator);
  g_clear_object(&settings);
  g_clear_object(&context);
  if (loop) g_main_loop_unref(loop);
  if (app) g_object_unref(app);
}

WebKitWebContext* GtkShell::Impl::web_context() {
  if (context) return context;
  // One web context for every window; pages are served from the program's scheme.
  // Memory: the web and network processes drop caches and collect garbage
  // above these limits (never killed); the pages are small and local.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 100);  // MB
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 5);
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), serve_page_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());

  settings = webkit_settings_new();
  g_object_set(settings, "enable-page-cache", FALSE, "enable-webgl", FALSE, "enable-webaudio", FALSE,
               "enable-back-forward-navigation-gestures", FALSE, "javascript-can-open-windows-automatically", FALSE,
               "enable-developer-extras", options.dev_server_url ? TRUE : FALSE,
               "enable-write-console-messages-to-stdout", TRUE, "hardware-acceleration-policy",
               WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
  return context;
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->owner = this; }
GtkShell::~GtkShell() = default;

std::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::create(GtkShellOptions options) {
  const WaylandCompositor compositor = options.wayland ? probe_wayland_compositor() : WaylandCompositor{};
  const char* x11_display = std::getenv("DISPLAY");
  const std::string backends(
      shell_backends(options.wayland, compositor.reachable, compositor.layer_shell, x11_display && *x11_display));
  gdk_set_allowed_backends(backends.c_str());
  // The pages are painted in software anyway (no accelerated compositing);
  // without the DMA-BUF renderer the program needs about 7 MB less.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // The pages' scripts are small and run mostly once, at load: JavaScript's
  // interpreter is fast enough for them, and without its compilers the web
  // process (which inherits this environment) holds about 7 MB less.
  g_setenv("JSC_useJIT", "0", FALSE);
  g_set_prgname("velto");  // WM_CLASS of every window and the web data folder name
  gdk_set_program_class("Velto");
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string(
        options.wayland ? "Velto found no display: neither the Wayland compositor (WAYLAND_DISPLAY) nor "
                          "an X11 server (DISPLAY) answered."
                        : "Velto needs an X11 display: none could be opened (DISPLAY unset or unreachable)."));
  auto impl = std::make_unique<Impl>();
  GdkDisplay* display = gdk_display_get_default();
  impl->x11 = GDK_IS_X11_DISPLAY(display);
  impl->wayland = GDK_IS_WAYLAND_DISPLAY(display);
  // Before the first web view starts its web process. As a native Wayland
  // client the panel's pages were left unpainted with the node named (sway,
  // pixman), so there WebKit still asks its EGL display.
  if (impl->x11) name_render_device_for_software_painting();
#if VELTO_HAVE_LAYER_SHELL
  impl->layer_shell = impl->wayland && gtk_layer_is_supported();
#endif
  impl->panels_take_keyboard = impl->x11 && options.panels_take_keyboard;
  if (options.wayland) {
    std::printf("[shell] Wayland session: %s\n",
                impl->layer_shell ? "a native Wayland client, the panels as layer surfaces"
                : impl->wayland   ? "a native Wayland client; the compositor has no layer surfaces, so the panels "
                                    "are plain windows it places"
                : !compositor.reachable
                    ? "the Wayland compositor did not answer; an X11 client"
                    : "the compositor has no layer surfaces; an X11 client of its X server, where the panels can "
                      "be placed");
    std::fflush(stdout);
  }
  impl->options = std::move(options);
  impl->argv = impl->options.arguments;
  {
    std::error_code ec;
    impl->executable = fs::read_symlink("/proc/self/exe", ec).string();
  }
  if (impl->x11) XSetIOErrorHandler(on_display_lost);
  gdk_event_handler_set(dispatch_display_event, impl.get(), nullptr);

  // One instance per session: a later launch hands its deep links over and ends.
  if (!impl->claim_single_instance()) return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));

  impl->page_origin =
      impl->options.dev_server_url ? origin_of(*impl->options.dev_server_url) : std::string(kPageOrigin);
  if (impl->x11) gdk_window_add_filter(nullptr, x_event_filter, impl.get());
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

std::expected<void, std::string> GtkShell::register_global_shortcut_impl(std::string_view accelerator,
                                                                         std::function<void()> handler) {
  // A Wayland client cannot grab keys for the whole desktop: there the
  // desktop's shortcuts portal and the instance commands are the triggers.
  if (!impl_->x11)
    return std::unexpected(
        "Global shortcuts are grabbed on X11 only; on Wayland bind the trigger in the desktop's "
        "shortcut settings (its shortcuts portal, or a command running velto --inline)");
  if (!impl_->shortcuts) impl_->shortcuts = std::make_unique<GlobalShortcuts>(gdk_x11_get_default_xdisplay());
  return impl_->shortcuts->add(accelerator, std::move(handler));
}

bool GtkShell::native_wayland() const { return impl_->wayland; }

std::expected<bool, std::string> GtkShell::autostart_is_enabled_impl() {
  return linux_shell::autostart_is_enabled(g_get_user_config_dir());
}
std::expected<void, std::string> GtkShell::autostart_enable_impl() {
  return linux_shell::autostart_enable(g_get_user_config_dir(), impl_->executable);
}
std::expected<void, std::string> GtkShell::autostart_disable_impl() {
  return linux_shell::autostart_disable(g_get_user_config_dir());
}

std::expected<void, std::string> GtkShell::open_url_impl(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string message = std::string("Failed to open URL: ") + (error ? error->message : "unknown error");
    g_clear_error(&error);
    return std::unexpected(message);
  }
  return {};
}

void GtkShell::exit_impl(int code) {
  impl_->on_main([impl = impl_.get(), code] {
    impl->exit_code = code;
    impl->exit_requested = true;
    if (impl->loop) g_main_loop_quit(impl->loop);
  });
}

void GtkShell::restart_impl() {
  impl_->on_main([impl = impl_.get()] {
    std::fflush(stdout);
    std::fflush(stderr);
    // Exec in place: the single-instance name and the web processes go with
    // the old image, and the new one starts as the first instance.
    std::vector<char*> args;
    std::string exe = impl->executable;
    args.push_back(exe.data());
    for (auto& a : impl->argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(exe.c_str(), args.data());
    std::fprintf(stderr, "[shell] Failed to restart %s\n", exe.c_str());
  });
}

void GtkShell::post_to_main(std::function<void()> job) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new Job{std::move(job)}, delete_job);
}

namespace {

// With VELTO_MAIN_LOOP_WATCH set (the live tests set it), a tick every 10 ms
// logs each time the main loop came back to it more than 4 ms late: how long
// the windows and the tray could not answer (a frame is 16 ms).
void watch_main_loop() {
  if (!std::getenv("VELTO_MAIN_LOOP_WATCH")) return;
  constexpr gint64 kTickUs = 10'000;
  constexpr gint64 kReportedUs = 4'000;
  auto* last = new gint64(g_get_monotonic_time());
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kTickUs / 1000,
      [](gpointer data) -> gboolean {
        auto* last = static_cast<gint64*>(data);
        const gint64 now = g_get_monotonic_time();
        const gint64 late = now - *last - kTickUs;
        if (late > kReportedUs) {
          std::printf("[shell] The main loop stalled %lld ms\n", static_cast<long long>(late / 1000));
          std::fflush(stdout);
        }
        *last = now;
        return G_SOURCE_CONTINUE;
      },
      last, [](gpointer data) { delete static_cast<gint64*>(data); });
}

}  // namespace

int GtkShell::run_main_loop_impl() {
  impl_->loop = g_main_loop_new(nullptr, FALSE);
  watch_main_loop();
  if (!impl_->exit_requested) g_main_loop_run(impl_->loop);
  return impl_->exit_code;
}

// The toolkit is not thread-safe: a window, tray or shortcut call from a
// worker is refused instead of risking a crash, and logged so it gets fixed.
void GtkShell::report_thread_violation(const std::string& error) {
  std::fprintf(stderr, "[shell] %s\n", error.c_str());
  std::fflush(stderr);
}

}  // namespace velto::linux_shell
