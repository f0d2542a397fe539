// The parts of the GNOME desktop that decide without a display: which way a
// keystroke goes (XTest or the portal), the key codes the portal is sent
// (on a fake keyboard and a fake layout), the extension's answers read, and
// the window identities it hands out.
#include <X11/keysym.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/gnome/keystrokes.hpp"
#include "platform/linux/gnome/shell_extension.hpp"
#include "platform/linux/gnome/window_system.hpp"

namespace velto::gnome {
namespace {

// A portal keyboard that records the codes it is sent.
class RecordingKeyboard final : public RemoteKeyboard {
 public:
  bool is_ready = true;
  std::optional<unsigned> refuse_code;  // this code's press fails
  std::vector<std::string> events;      // "+29", "-29"
  bool ready() const override { return is_ready; }
  std::string status_text() const override { return "you declined the desktop's remote control dialog"; }
  std::expected<void, std::string> key(unsigned code, bool down) override {
    if (down && refuse_code == code) return std::unexpected(std::string("refused"));
    events.push_back((down ? "+" : "-") + std::to_string(code));
    return {};
  }
};

// A German layout's place of the keys the table uses: z and y swapped, the
// slash on the shifted 7; and no Super key (the US place stands in).
std::optional<x11::KeyLocation> german_layout(KeySym sym) {
  switch (sym) {
    case XK_y: return x11::KeyLocation{52, false};       // evdev 44
    case XK_v: return x11::KeyLocation{55, false};       // evdev 47
    case XK_slash: return x11::KeyLocation{16, true};    // Shift+7: evdev 8
    case XK_Return: return x11::KeyLocation{36, false};  // evdev 28
    case XK_Control_L: return x11::KeyLocation{37, false};
    case XK_Shift_L: return x11::KeyLocation{50, false};
    case XK_Alt_L: return x11::KeyLocation{64, false};
    default: return std::nullopt;
  }
}

TEST(GnomeRemoteKeys, ChordsGoByTheLayoutsKeyCodesModifiersAroundTheKey) {
  struct Case {
    const char* name;
    Key key;
    Modifiers modifiers;
    std::vector<std::string> events;  // the press, then the release
  };
  const Case cases[] = {
      {"a plain key, where the layout has it", Key::Y, {}, {"+44", "-44"}},
      {"a chord: Control, Shift, the key; released the other way round",
       Key::V,
       Modifiers(Modifier::Control) | Modifier::Shift,
       {"+29", "+42", "+47", "-47", "-42", "-29"}},
      {"a shifted level: Shift pressed for it", Key::Slash, {}, {"+42", "+8", "-8", "-42"}},
      {"a key the layout lacks: its US place", Key::A, Modifiers(Modifier::Alt), {"+56", "+30", "-30", "-56"}},
      {"a modifier the layout lacks: its US place",
       Key::Return,
       Modifiers(Modifier::Super),
       {"+125", "+28", "-28", "-125"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingKeyboard keyboard;
    RemoteKeys keys(keyboard, german_layout);
    ASSERT_TRUE(keys.post_key(c.key, c.modifiers, true));
    ASSERT_TRUE(keys.post_key(c.key, c.modifiers, false));
    EXPECT_EQ(keyboard.events, c.events);
  }
}

TEST(GnomeRemoteKeys, NoKeyIsLeftDownAndNothingGoesWhileNotAllowed) {
  RecordingKeyboard keyboard;
  RemoteKeys keys(keyboard, german_layout);
  // The key itself refused: the modifiers pressed for it go up again.
  keyboard.refuse_code = 47;
  EXPECT_FALSE(keys.post_key(Key::V, Modifier::Control, true));
  EXPECT_EQ(keyboard.events, (std::vector<std::string>{"+29", "-29"}));
  // A key-up without its key-down releases the key alone.
  keyboard.events.clear();
  EXPECT_TRUE(keys.post_key(Key::V, Modifier::Control, false));
  EXPECT_EQ(keyboard.events, (std::vector<std::string>{"-47"}));
  // Not allowed (the dialog declined): the reason, and nothing sent.
  keyboard.events.clear();
  keyboard.is_ready = false;
  auto refused = keys.post_key(Key::Return, {}, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "you declined the desktop's remote control dialog");
  EXPECT_TRUE(keyboard.events.empty());
  EXPECT_FALSE(keys.available());
}

// Keystrokes that record which way they went.
class RecordingKeystrokes final : public velto::Keystrokes {
 public:
  explicit RecordingKeystrokes(std::string name, bool works = true) : name_(std::move(name)), works_(works) {}
  std::vector<std::string>* log = nullptr;
  std::expected<void, std::string> post_key(Key key, Modifiers, bool down) override {
    log->push_back(name_ + (down ? " +" : " -") + std::string(key_name(key)));
    if (!works_) return std::unexpected(std::string("the desktop's remote control is being asked for"));
    return {};
  }
  bool available() override { return works_; }

 private:
  std::string name_;
  bool works_;
};

TEST(GnomeKeystrokes, XTestIntoX11WindowsThePortalIntoNativeOnesAKeyGoesUpWhereItWentDown) {
  std::vector<std::string> log;
  RecordingKeystrokes xtest("xtest"), portal("portal");
  xtest.log = portal.log = &log;
  bool x11_in_front = true;
  Keystrokes keys(xtest, portal, [&] { return x11_in_front; });
  ASSERT_TRUE(keys.post_key(Key::V, Modifier::Control, true));
  x11_in_front = false;  // the focus moved between the press and the release
  ASSERT_TRUE(keys.post_key(Key::V, Modifier::Control, false));
  ASSERT_TRUE(keys.post_key(Key::Return, {}, true));
  ASSERT_TRUE(keys.post_key(Key::Return, {}, false));
  EXPECT_EQ(log, (std::vector<std::string>{"xtest +V", "xtest -V", "portal +Return", "portal -Return"}));
  EXPECT_TRUE(keys.available());
}

TEST(GnomeKeystrokes, ANativeWindowWithoutTheConsentSaysSoAndXTestStillServesX11) {
  std::vector<std::string> log;
  RecordingKeystrokes xtest("xtest"), portal("portal", false);
  xtest.log = portal.log = &log;
  bool x11_in_front = false;
  Keystrokes keys(xtest, portal, [&] { return x11_in_front; });
  auto refused = keys.post_key(Key::Return, {}, true);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("A native Wayland window has the focus"), std::string::npos) << refused.error();
  EXPECT_NE(refused.error().find("remote control"), std::string::npos) << refused.error();
  x11_in_front = true;
  EXPECT_TRUE(keys.post_key(Key::Return, {}, true));
  EXPECT_TRUE(keys.available());  // XTest is there
}

GVariant* dictionary(std::initializer_list<std::pair<const char*, GVariant*>> entries) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const auto& [key, value] : entries) g_variant_builder_add(&builder, "{sv}", key, value);
  return g_variant_ref_sink(g_variant_builder_end(&builder));
}

TEST(GnomeShellExtension, AnswersAreReadWhereWholeAndRefusedWhereNot) {
  GVariant* whole = dictionary({{"id", g_variant_new_uint64(4000000001)},
                                {"pid", g_variant_new_int32(321)},
                                {"wm_class", g_variant_new_string("gnome-terminal-server")},
                                {"x11", g_variant_new_boolean(FALSE)},
                                {"frame", g_variant_new("(iiii)", 300, 200, 200, 157)},
                                {"buffer", g_variant_new("(iiii)", 274, 177, 252, 209)}});
  const std::optional<ShellWindow> window = parse_shell_window(whole);
  ASSERT_TRUE(window);
  EXPECT_EQ(*window,
            (ShellWindow{4000000001, 321, "gnome-terminal-server", false, {300, 200, 200, 157}, {274, 177, 252, 209}}));
  g_variant_unref(whole);

  // Without the surface the frame stands in for it; a missing class stays empty.
  GVariant* no_buffer = dictionary({{"id", g_variant_new_uint64(7)},
                                    {"x11", g_variant_new_boolean(TRUE)},
                                    {"frame", g_variant_new("(iiii)", 10, 20, 30, 40)}});
  const std::optional<ShellWindow> framed = parse_shell_window(no_buffer);
  ASSERT_TRUE(framed);
  EXPECT_EQ(framed->buffer, (Rect{10, 20, 30, 40}));
  EXPECT_TRUE(framed->x11);
  EXPECT_EQ(framed->pid, 0);
  g_variant_unref(no_buffer);

  struct Case {
    const char* name;
    GVariant* answer;
  };
  const Case refused[] = {
      {"no window has the focus (the empty dictionary)", dictionary({})},
      {"no id", dictionary({{"frame", g_variant_new("(iiii)", 0, 0, 10, 10)}})},
      {"id 0", dictionary({{"id", g_variant_new_uint64(0)}, {"frame", g_variant_new("(iiii)", 0, 0, 10, 10)}})},
      {"no frame", dictionary({{"id", g_variant_new_uint64(5)}})},
      {"a frame of another type",
       dictionary({{"id", g_variant_new_uint64(5)}, {"frame", g_variant_new_string("0 0")}})},
      {"an empty frame", dictionary({{"id", g_variant_new_uint64(5)}, {"frame", g_variant_new("(iiii)", 5, 5, 0, 9)}})},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parse_shell_window(c.answer));
    g_variant_unref(c.answer);
  }
  EXPECT_FALSE(parse_shell_window(nullptr));
}

TEST(GnomeWindowSystem, WindowIdentitiesRoundTripAndOthersAreNotTaken) {
  EXPECT_EQ(shell_window_identity(4000000001), "gnome:4000000001");
  EXPECT_EQ(shell_window_id(shell_window_identity(4000000001)), 4000000001u);
  for (const char* other : {"0x1a00003", "gnome:", "gnome:0", "gnome:12x", "gnome:-3", "12", ""}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(shell_window_id(other));
  }
}

}  // namespace
}  // namespace velto::gnome
