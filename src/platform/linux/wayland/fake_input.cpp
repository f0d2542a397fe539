/*
 * Sends key presses and releases to KWin over a Wayland connection that is opened on first use and
 * opened again after it breaks. Each public call takes the mutex and goes through connect(), which
 * returns at once while the session is alive; otherwise it binds the fake input, authenticates and
 * obtains a keymap before the session is kept. post_key looks the key up in that keymap, lets the
 * held chords emit the key events, and waits for a roundtrip so that errors reach the caller.
 */
#include "platform/linux/wayland/fake_input.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "fake-input-client.h"
#include "platform/linux/input/keymap.hpp"
#include "platform/linux/wayland/connection.hpp"
#include "platform/linux/wayland/virtual_keyboard.hpp"

namespace velto::wl {
namespace {

std::string own_executable() {
  char path[4096];
  // readlink writes no terminating zero, so the string is built from the returned length; -1 on
  // failure selects the fallback words.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string("this program");
}

}  // namespace

std::string fake_input_refused_text(const std::string& executable) {
  return "KWin gives keystrokes only to a program its desktop entry names: the entry whose Exec is " + executable +
         " needs the line X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input (the package's entry has it; for a "
         "user tree, see the README), then start Velto again";
}

// The connection, the fake input and the seat's keymap.
struct FakeInputKeyboard::Session {
  // Declared first so that it is destroyed last: the objects below belong to this connection.
  DisplayPtr display;
  std::unique_ptr<Globals> globals;
  wl_seat* seat = nullptr;
  wl_keyboard* keyboard = nullptr;
  org_kde_kwin_fake_input* input = nullptr;
  std::uint32_t capabilities = 0;
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;  // KWin's, from the seat's keyboard; else the environment's

  // Also runs for a session that connect() gave up halfway, hence the null checks. The destroy
  // requests are only queued, so they are flushed before the display member disconnects.
  ~Session() {
    if (input) org_kde_kwin_fake_input_destroy(input);
    if (keyboard) wl_keyboard_destroy(keyboard);
    if (seat) wl_seat_destroy(seat);
    globals.reset();
    if (display) wl_display_flush(display.get());
    if (keymap) xkb_keymap_unref(keymap);
    if (context) xkb_context_unref(context);
  }

  // A display error in libwayland is permanent, so a session that is broken once stays so and can
  // only be replaced.
  bool broken() const { return wl_display_get_error(display.get()) != 0; }

  // Takes the evdev code, which is 8 below the XKB keycode: the A key is 30 here and 38 in the
  // keymap. The request is queued until a flush or roundtrip.
  void key(std::uint32_t evdev, bool down) {
    org_kde_kwin_fake_input_keyboard_key(input, evdev,
                                         down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  }

  static void on_capabilities(void* data, wl_seat*, std::uint32_t capabilities) {
    static_cast<Session*>(data)->capabilities = capabilities;
  }
  static void on_name(void*, wl_seat*, const char*) {}
  static constexpr wl_seat_listener kSeatListener = {on_capabilities, on_name};

  // KWin's keymap, each time it hands one out (at the start, and when the
  // user's layout changes).
  static void on_keymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
    // The descriptor belongs to this handler whatever the format, so every path reaches the close
    // at the end.
    auto* self = static_cast<Session*>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
      void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (map != MAP_FAILED) {
        const auto* text = static_cast<const char*>(map);
        // The size normally counts a terminating zero, which is not part of the text; strnlen
        // drops it and stays inside the mapping if there is none. A keymap that does not compile
        // leaves the previous one in use.
        xkb_keymap* keymap = xkb_keymap_new_from_buffer(self->context, text, strnlen(text, size),
                                                        XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
        ::munmap(map, size);
        if (keymap) {
          if (self->keymap) xkb_keymap_unref(self->keymap);
          self->keymap = keymap;
        }
      }
    }
    ::close(fd);
  }
  static void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
  static void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
  static void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
  static void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                           std::uint32_t) {}
  static void on_repeat_info(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
  // Unused events still need a handler, because libwayland aborts the process when an event
  // arrives for a null entry.
  static constexpr wl_keyboard_listener kKeyboardListener = {on_keymap, on_enter,     on_leave,
                                                             on_key,    on_modifiers, on_repeat_info};
};

FakeInputKeyboard::FakeInputKeyboard(std::string display_name, evdev::KeymapNames keymap,
                                     std::chrono::milliseconds timeout)
    : display_name_(std::move(display_name)), keymap_names_(std::move(keymap)), timeout_(timeout) {}

FakeInputKeyboard::~FakeInputKeyboard() {
  // Never leave a key pressed behind.
  std::lock_guard lock(mutex_);
  release_all();
}

void FakeInputKeyboard::release_all() {
  if (!session_ || session_->broken()) return;
  held_.release_all([this](std::uint32_t evdev, bool down) { session_->key(evdev, down); });
  roundtrip(session_->display.get(), timeout_);
}

std::expected<void, std::string> FakeInputKeyboard::connect() {
  if (session_ && !session_->broken()) return {};
  if (session_) {  // the compositor closed the last one: start over
    std::fprintf(stderr, "[Keyboard] The Wayland connection broke; connecting again\n");
    // The held chords are forgotten without sending releases, since they were pressed on the
    // connection that is gone.
    session_.reset();
    held_.clear();
  }
  // Built aside and kept only on success: each early return destroys the partial session, and the
  // next call tries again from the start.
  auto s = std::make_unique<Session>();
  s->display = connect_display(display_name_);
  if (!s->display) return std::unexpected("Cannot connect to the Wayland compositor");
  s->globals = Globals::list(s->display.get(), timeout_);
  if (!s->globals) return std::unexpected("The Wayland compositor did not answer");
  s->input = static_cast<org_kde_kwin_fake_input*>(s->globals->bind(&org_kde_kwin_fake_input_interface, 4, 4));
  // Set only once the globals have been listed, so a compositor that cannot be reached leaves the
  // earlier answer standing and is not mistaken for a refusal.
  offered_ = s->globals->has(org_kde_kwin_fake_input_interface.name);
  if (!s->input) {
    if (s->globals->has(org_kde_kwin_fake_input_interface.name))
      return std::unexpected("KWin's fake input is older than version 4 and has no keyboard");
    return std::unexpected(fake_input_refused_text(own_executable()));
  }
  org_kde_kwin_fake_input_authenticate(s->input, "Velto", "Types the answer into the application you are typing in");
  s->context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  if (!s->context) return std::unexpected("XKB could not start");
  // KWin's own keymap, from the seat's keyboard.
  s->seat = static_cast<wl_seat*>(s->globals->bind(&wl_seat_interface, 1, 5));
  if (s->seat) {
    wl_seat_add_listener(s->seat, &Session::kSeatListener, s.get());
    // The first roundtrip brings the capabilities, which must be known because asking a seat
    // without a keyboard for one is a protocol error. The keymap arrives during the second
    // roundtrip below.
    if (roundtrip(s->display.get(), timeout_) && (s->capabilities & WL_SEAT_CAPABILITY_KEYBOARD)) {
      s->keyboard = wl_seat_get_keyboard(s->seat);
      wl_keyboard_add_listener(s->keyboard, &Session::kKeyboardListener, s.get());
    }
  }
  if (!roundtrip(s->display.get(), timeout_))
    return std::unexpected(s->broken() ? "KWin refused the fake input" : "The Wayland compositor did not answer");
  if (!s->keymap) {
    // A seat without a keyboard tells no keymap: the session's layout.
    const evdev::KeymapNames& n = keymap_names_;
    // A null name makes xkbcommon use its built-in default; the context was created to ignore the
    // XKB_DEFAULT_ environment variables.
    auto or_null = [](const std::string& v) { return v.empty() ? nullptr : v.c_str(); };
    const xkb_rule_names names{or_null(n.rules), or_null(n.model), or_null(n.layout), or_null(n.variant),
                               or_null(n.options)};
    s->keymap = xkb_keymap_new_from_names(s->context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!s->keymap) return std::unexpected("The keyboard layout " + n.layout + " does not compile");
  }
  // Moving the pointer leaves the Session at its address, so the listeners' data pointer stays
  // valid for later keymap events.
  session_ = std::move(s);
  return {};
}

bool FakeInputKeyboard::available() {
  std::lock_guard lock(mutex_);
  return connect().has_value();
}

bool FakeInputKeyboard::offered() {
  std::lock_guard lock(mutex_);
  connect();
  return offered_;
}

std::string FakeInputKeyboard::unavailable_reason() {
  std::lock_guard lock(mutex_);
  auto connected = connect();
  return connected ? std::string() : connected.error();
}

std::expected<void, std::string> FakeInputKeyboard::post_key(Key key, Modifiers modifiers, bool down) {
  std::lock_guard lock(mutex_);
  if (auto ok = connect(); !ok) return ok;
  Session& s = *session_;
  // Looked up on every call, because the roundtrip of an earlier call may have replaced the
  // keymap.
  auto place = find_key(s.keymap, key);
  if (!place) return std::unexpected("No key for " + std::string(key_name(key)));

  const auto send = [&s](std::uint32_t evdev, bool key_down) { s.key(evdev, key_down); };
  if (down)
    held_.press(key, place->evdev, place->level_modifiers, modifiers, s.keymap, send);
  else
    held_.release(key, place->evdev, send);
  // Delivered before the call returns, as XTest's XSync does, and a refusal
  // shows here.
  if (!roundtrip(s.display.get(), timeout_))
    return std::unexpected(s.broken() ? "KWin closed the fake input" : "The Wayland compositor did not answer");
  return {};
}

}  // namespace velto::wl
