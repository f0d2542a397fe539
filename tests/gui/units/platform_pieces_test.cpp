// Asset serving, autostart entries, shortcut parsing, the shell's backend
// choice and the naming of the keys its windows see.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <X11/keysym.h>

#include "platform/linux/gtk/autostart.hpp"
#include "platform/linux/gtk/embedded_assets.hpp"
#include "platform/linux/gtk/global_shortcut.hpp"
#include "platform/linux/gtk/gtk_shell.hpp"
#include "platform/linux/input/keymap.hpp"

namespace velto::linux_shell {
// Checks small platform pieces by calling one function at a time with literal inputs and comparing
// the result. The asset and autostart tests touch the file system; the rest are tables over pure
// functions. The autostart test is one sequence of steps on a single entry file, so its order
// matters, while the tests themselves are independent of each other. This declaration has to stay
// outside the unnamed namespace, or it would name a different function with internal linkage.
std::span<const EmbeddedAsset> unit_test_assets();  // tests/gui/pages, embedded at build time

namespace {
namespace fs = std::filesystem;

// Binary mode keeps the bytes unchanged for the comparison with the served body. A file that
// cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedAssets, ServeTheBuiltFilesByteForByte) {
  const fs::path root = fs::path(VELTO_SOURCE_DIR) / "tests/gui/pages";
  std::size_t count = 0;
  for (const auto& file : fs::recursive_directory_iterator(root)) {
    if (!file.is_regular_file()) continue;
    // The lookup key is the path below the root with forward slashes and a leading one:
    // root/sub/a.js is asked for as /sub/a.js.
    const std::string path = "/" + file.path().lexically_relative(root).generic_string();
    auto served = serve_asset(unit_test_assets(), path);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->body, read_file(file.path())) << path;
    EXPECT_EQ(served->content_type, content_type_for(path));
    ++count;
  }
  // The loop has found each file on disk in the table; equal counts add the other direction, that
  // the table holds no stale entry for a file that is gone.
  EXPECT_EQ(count, unit_test_assets().size());
}

TEST(EmbeddedAssets, MapRootQueryAndMissingPaths) {
  EXPECT_EQ(serve_asset(unit_test_assets(), "/")->body, serve_asset(unit_test_assets(), "/index.html")->body);
  EXPECT_EQ(serve_asset(unit_test_assets(), "")->content_type, "text/html; charset=utf-8");
  // The query and the fragment take no part in the lookup, so this finds the same entry as
  // /index.html.
  EXPECT_TRUE(serve_asset(unit_test_assets(), "/index.html?case=x#y"));
  EXPECT_EQ(serve_asset(unit_test_assets(), "/missing.js").error(), "Asset not found: /missing.js");
  // A path with ".." is refused, not normalised to the existing /index.html.
  EXPECT_FALSE(serve_asset(unit_test_assets(), "/../index.html"));
  // A corrupt table entry is an error, not a crash.
  const unsigned char junk[] = {1, 2, 3};
  const EmbeddedAsset bad[] = {{"/x.js", junk, sizeof junk, 10}};
  EXPECT_FALSE(serve_asset(bad, "/x.js"));
}

TEST(EmbeddedAssets, ContentTypes) {
  // In "/dir.v2/noext" the only dot belongs to the directory, so the extension has to come from
  // the last path component; a search for the last dot alone would find "v2/noext".
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-4f2a.js", "text/javascript; charset=utf-8"},
      {"/assets/index-4f2a.css", "text/css; charset=utf-8"},
      {"/favicon.svg", "image/svg+xml"},
      {"/a.woff2", "font/woff2"},
      {"/dir.v2/noext", "application/octet-stream"},
      {"/x.unknown", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(Autostart, EnableQueryDisable) {
  // The process id keeps parallel runs apart, and the removal clears what an aborted run with the
  // same id may have left.
  const fs::path dir = fs::temp_directory_path() / ("velto-autostart-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  // The directory does not exist yet, which counts as switched off.
  EXPECT_EQ(autostart_is_enabled(dir), false);
  ASSERT_TRUE(autostart_enable(dir, "/opt/My Apps/velto"));
  EXPECT_EQ(autostart_is_enabled(dir), true);
  const std::string text = read_file(autostart_entry_path(dir));
  // The space in the path makes the quotes necessary. The newline in the searched text shows that
  // nothing follows the command on its line.
  EXPECT_NE(text.find("Exec=\"/opt/My Apps/velto\"\n"), std::string::npos) << text;
  // Switched off by a desktop settings tool.
  std::ofstream(autostart_entry_path(dir), std::ios::app) << "Hidden=true\n";
  // The entry file still exists here, so the answer has to come from its content and not just from
  // its presence.
  EXPECT_EQ(autostart_is_enabled(dir), false);
  ASSERT_TRUE(autostart_disable(dir));
  EXPECT_FALSE(fs::exists(autostart_entry_path(dir)));
  EXPECT_TRUE(autostart_disable(dir));  // disabling twice is fine
  fs::remove_all(dir);
}

TEST(Autostart, ExecQuoting) {
  EXPECT_EQ(desktop_exec_quote("/usr/bin/velto"), "/usr/bin/velto");
  EXPECT_EQ(desktop_exec_quote("/a b/$x\"`\\"), R"("/a b/\$x\"\`\\")");
  EXPECT_EQ(desktop_exec_quote("/100%/velto"), "/100%%/velto");
}

TEST(Accelerator, Parsing) {
  struct Case {
    const char* text;
    unsigned int modifiers;
    KeySym keysym;
  };
  // Modifier names are accepted in either case and under two spellings for Control. "K" yields the
  // lowercase keysym XK_k, with Shift carried by the mask alone.
  const Case ok[] = {
      {"Control+Semicolon", ControlMask, XK_semicolon},
      {"Ctrl+Shift+K", ControlMask | ShiftMask, XK_k},
      {"alt+F1", Mod1Mask, XK_F1},
      {"Super+space", Mod4Mask, XK_space},
  };
  for (const auto& c : ok) {
    auto acc = parse_accelerator(c.text);
    ASSERT_TRUE(acc) << c.text << ": " << acc.error();
    EXPECT_EQ(acc->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(acc->keysym, c.keysym) << c.text;
  }
  // In turn: nothing at all, no key after the modifier, an unknown modifier, an unknown key, and
  // an empty modifier before the key.
  for (const char* bad : {"", "Control+", "Hyper+K", "Control+NoSuchKey", "+K"})
    EXPECT_FALSE(parse_accelerator(bad)) << bad;
}

TEST(Accelerator, LockVariantsCoverEverySubsetOfTheLocks) {
  // An X key grab matches the modifier state exactly, so a shortcut needs one grab per combination
  // of locks. Caps Lock and one further mask give 2 * 2 = 4 variants, a third lock gives 8, and a
  // zero mask adds none, which leaves 2.
  auto variants = lock_variants(ControlMask, Mod2Mask, 0);
  // Sorted first because the test does not depend on the order in which the variants are produced.
  std::sort(variants.begin(), variants.end());
  EXPECT_EQ(variants, (std::vector<unsigned int>{ControlMask, ControlMask | LockMask, ControlMask | Mod2Mask,
                                                 ControlMask | LockMask | Mod2Mask}));
  EXPECT_EQ(lock_variants(ControlMask, Mod2Mask, Mod5Mask).size(), 8u);
  EXPECT_EQ(lock_variants(ControlMask, 0, 0).size(), 2u);
}

// The GDK backends for each session and compositor: native Wayland only
// where the panels can be layer surfaces, the compositor's X server where it
// has one and they cannot.
TEST(ShellBackends, ForEachSessionAndCompositor) {
  struct Case {
    const char* name;
    bool wayland_session, reachable, layer_shell, x11_display;
    std::string_view backends;
  };
  // The session type outranks the rest: in the second row a compositor answers and offers layer
  // surfaces, yet the result is x11. The last row gets plain wayland without layer surfaces
  // because there is no X display to fall back on.
  const Case cases[] = {
      {"X11 session", false, false, false, true, "x11"},
      {"X11 session, a compositor there too", false, true, true, true, "x11"},
      {"Wayland session whose compositor does not answer", true, false, false, true, "x11"},
      {"wlroots or KDE: layer surfaces", true, true, true, true, "wayland,x11"},
      {"layer surfaces, no X server", true, true, true, false, "wayland,x11"},
      {"GNOME: no layer surfaces, XWayland", true, true, false, true, "x11"},
      {"no layer surfaces, no X server", true, true, false, false, "wayland"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shell_backends(c.wayland_session, c.reachable, c.layer_shell, c.x11_display), c.backends) << c.name;
}

// Keys that mean the same in every layout keep their name under a keymap
// that moved them; the character keys and modifiers are left to their place.
TEST(KeyNames, LayoutIndependentKeysByKeysym) {
  struct Case {
    KeySym sym;
    std::optional<Key> key;
  };
  // XK_ISO_Left_Tab is what X reports for Shift+Tab, so it has to map to Tab as well. The range of
  // function keys ends at F12, and of the keypad keys listed Enter has a name while the digit has
  // none.
  const Case cases[] = {
      {XK_Return, Key::Return},
      {XK_Escape, Key::Escape},
      {XK_Tab, Key::Tab},
      {XK_ISO_Left_Tab, Key::Tab},
      {XK_BackSpace, Key::Backspace},
      {XK_Delete, Key::Delete},
      {XK_space, Key::Space},
      {XK_Prior, Key::PageUp},
      {XK_Next, Key::PageDown},
      {XK_Left, Key::Left},
      {XK_Down, Key::Down},
      {XK_F1, Key::F1},
      {XK_F12, Key::F12},
      {XK_KP_Enter, Key::KeypadEnter},
      {XK_a, std::nullopt},
      {XK_A, std::nullopt},
      {XK_semicolon, std::nullopt},
      {XK_KP_1, std::nullopt},
      {XK_Alt_L, std::nullopt},
      {XK_F13, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(x11::layout_independent_key_for_keysym(c.sym), c.key) << c.sym;
}

}  // namespace
}  // namespace velto::linux_shell
