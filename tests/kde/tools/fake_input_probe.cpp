// The KDE test desktop's typing tool (KWin offers no virtual keyboard, so
// wtype cannot type there): keys through KWin's fake-input protocol, which
// KWin offers only to a program its desktop entry names by absolute path with
// `X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input`. Independent of the
// program's own keystrokes, it is the tests' instrument, as wtype is on sway.
//   fake_input_probe globals        the globals this client is offered: "INTERFACE VERSION" a line
//   fake_input_probe type TEXT      types printable ASCII on a US layout
//   fake_input_probe key CHORD...   chords such as Return, ctrl+a, shift+Home, ctrl+shift+v
// Exit status 1 (with the reason on stderr) when the compositor refuses the
// protocol or does not answer.
#include <linux/input-event-codes.h>
#include <poll.h>
#include <wayland-client.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fake-input-client.h"

namespace {

struct Registry {
  std::vector<std::pair<std::string, std::uint32_t>> globals;
  std::uint32_t fake_input_name = 0;
  std::uint32_t fake_input_version = 0;
};

void on_global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
  auto* r = static_cast<Registry*>(data);
  r->globals.emplace_back(interface, version);
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0) {
    r->fake_input_name = name;
    r->fake_input_version = version;
  }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

// A US keyboard: the evdev code of a printable character and whether Shift is held.
std::optional<std::pair<int, bool>> us_key(char c) {
  static const std::map<char, std::pair<int, bool>> table = [] {
    std::map<char, std::pair<int, bool>> t;
    const char* rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    const int starts[] = {KEY_Q, KEY_A, KEY_Z};
    for (int row = 0; row < 3; ++row) {
      for (int i = 0; rows[row][i]; ++i) {
        t[rows[row][i]] = {starts[row] + i, false};
        t[char(std::toupper(rows[row][i]))] = {starts[row] + i, true};
      }
    }
    const char* digits = "1234567890";
    const char* shifted = "!@#$%^&*()";
    for (int i = 0; i < 10; ++i) {
      t[digits[i]] = {KEY_1 + i, false};
      t[shifted[i]] = {KEY_1 + i, true};
    }
    const struct {
      char plain, shift;
      int code;
    } rest[] = {{'-', '_', KEY_MINUS},      {'=', '+', KEY_EQUAL},      {'[', '{', KEY_LEFTBRACE},
                {']', '}', KEY_RIGHTBRACE}, {';', ':', KEY_SEMICOLON},  {'\'', '"', KEY_APOSTROPHE},
                {'`', '~', KEY_GRAVE},      {'\\', '|', KEY_BACKSLASH}, {',', '<', KEY_COMMA},
                {'.', '>', KEY_DOT},        {'/', '?', KEY_SLASH}};
    for (const auto& k : rest) {
      t[k.plain] = {k.code, false};
      t[k.shift] = {k.code, true};
    }
    t[' '] = {KEY_SPACE, false};
    t['\n'] = {KEY_ENTER, false};
    t['\t'] = {KEY_TAB, false};
    return t;
  }();
  auto it = table.find(c);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::optional<int> named_key(std::string_view name) {
  static const std::map<std::string_view, int> keys = {
      {"Return", KEY_ENTER},  {"Escape", KEY_ESC},      {"Tab", KEY_TAB},     {"BackSpace", KEY_BACKSPACE},
      {"Delete", KEY_DELETE}, {"Home", KEY_HOME},       {"End", KEY_END},     {"Left", KEY_LEFT},
      {"Right", KEY_RIGHT},   {"Up", KEY_UP},           {"Down", KEY_DOWN},   {"space", KEY_SPACE},
      {"ctrl", KEY_LEFTCTRL}, {"shift", KEY_LEFTSHIFT}, {"alt", KEY_LEFTALT}, {"super", KEY_LEFTMETA},
      {"Insert", KEY_INSERT}};
  if (auto it = keys.find(name); it != keys.end()) return it->second;
  if (name.size() == 1) {
    if (auto k = us_key(name[0]); k && !k->second) return k->first;
  }
  return std::nullopt;
}

class Typist {
 public:
  Typist(wl_display* display, org_kde_kwin_fake_input* input) : display_(display), input_(input) {}
  void press(int code, bool down) {
    org_kde_kwin_fake_input_keyboard_key(input_, std::uint32_t(code),
                                         down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  }
  // Each key goes out as its own message pair, answered before the next: a
  // client reading the keys sees them one after another, as typed.
  bool tap(const std::vector<int>& modifiers, int code) {
    for (int m : modifiers) press(m, true);
    press(code, true);
    press(code, false);
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) press(*m, false);
    return wl_display_roundtrip(display_) >= 0;
  }

 private:
  wl_display* display_;
  org_kde_kwin_fake_input* input_;
};

int fail(const std::string& reason) {
  std::fprintf(stderr, "fake_input_probe: %s\n", reason.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (!((command == "globals" && argc == 2) || (command == "type" && argc == 3) || (command == "key" && argc >= 3))) {
    std::fprintf(stderr, "usage: fake_input_probe globals | type TEXT | key CHORD...\n");
    return 2;
  }
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return fail("cannot connect to the Wayland compositor");
  Registry registry;
  wl_registry* reg = wl_display_get_registry(display);
  wl_registry_add_listener(reg, &kRegistryListener, &registry);
  if (wl_display_roundtrip(display) < 0) return fail("the compositor did not answer");
  if (command == "globals") {
    for (const auto& [name, version] : registry.globals) std::printf("%s %u\n", name.c_str(), version);
    return 0;
  }
  if (registry.fake_input_name == 0)
    return fail("the compositor offers this program no org_kde_kwin_fake_input (is it named in a desktop entry?)");
  if (registry.fake_input_version < 4) return fail("org_kde_kwin_fake_input below version 4 has no keyboard");
  auto* input = static_cast<org_kde_kwin_fake_input*>(
      wl_registry_bind(reg, registry.fake_input_name, &org_kde_kwin_fake_input_interface, 4));
  org_kde_kwin_fake_input_authenticate(input, "Velto tests", "types into the test desktop's applications");
  Typist typist(display, input);
  if (command == "type") {
    for (char c : std::string_view(argv[2])) {
      auto key = us_key(c);
      if (!key) return fail(std::string("no US key types '") + c + "'");
      std::vector<int> modifiers;
      if (key->second) modifiers.push_back(KEY_LEFTSHIFT);
      if (!typist.tap(modifiers, key->first)) return fail("the compositor closed the connection");
    }
  } else {
    for (int i = 2; i < argc; ++i) {
      std::vector<int> codes;
      std::stringstream chord(argv[i]);
      for (std::string part; std::getline(chord, part, '+');) {
        auto code = named_key(part);
        if (!code) return fail("no key named '" + part + "'");
        codes.push_back(*code);
      }
      const int last = codes.back();
      codes.pop_back();
      if (!typist.tap(codes, last)) return fail("the compositor closed the connection");
    }
  }
  org_kde_kwin_fake_input_destroy(input);
  wl_registry_destroy(reg);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}
