/*
 * Registers system-wide shortcuts by grabbing keys on the X11 root window. add() parses the text
 * into a keysym and modifiers, grabs the key once for every combination of lock keys, and stores
 * an entry; handle_event() compares incoming key events with those entries. The lock masks are
 * read once in the constructor, so the grabs and the later ungrabs cover the same combinations.
 * The display must outlive the object, whose destructor still uses it.
 */
#include "platform/linux/gtk/global_shortcut.hpp"

#include <algorithm>
#include <cctype>

#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace velto::linux_shell {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char can hold, hence the
           // casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

unsigned int mask_of_keysym(Display* display, KeySym keysym) {
  const KeyCode code = XKeysymToKeycode(display, keysym);
  // Unused slots of the modifier map hold 0, so a missing key would otherwise match one of them.
  if (code == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  unsigned int mask = 0;
  // The map has eight rows of max_keypermod keycodes, and the row number is the bit of the mask: a
  // key found in row 4 gives 1 << 4 = 16, which is Mod2Mask.
  for (int mod = 0; mod < 8 && !mask; ++mod)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[mod * map->max_keypermod + k] == code) mask = 1u << mod;
  XFreeModifiermap(map);
  return mask;
}

int grab_error = 0;
// Replaces Xlib's default handler, which would end the program when a grab is refused.
int record_grab_error(Display*, XErrorEvent* event) {
  grab_error = event->error_code;
  return 0;
}

}  // namespace

// Reads modifiers up to the last part, which must be the key: "Ctrl+Shift+K" gives ControlMask |
// ShiftMask and the keysym of "k". "Ctrl+" and "Ctrl++" fail with an empty part, so the plus key
// has to be written by its keysym name, "plus".
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  Accelerator acc;
  std::string_view rest = text;
  while (true) {
    const auto plus = rest.find('+');
    const std::string_view part = rest.substr(0, plus);
    if (part.empty()) return std::unexpected("Invalid shortcut \"" + std::string(text) + "\": empty part");
    if (plus == std::string_view::npos) {
      std::string name(part);
      // Letters name their key: "K" and "k" are the same shortcut.
      if (name.size() == 1) name[0] = char(std::tolower(static_cast<unsigned char>(name[0])));
      KeySym sym = XStringToKeysym(name.c_str());
      if (sym == NoSymbol) {  // keysym names are case-sensitive: "semicolon", "space"
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        // The name is tried as written first, since names such as "F5" need their capital; "Space"
        // is found on this second try.
        sym = XStringToKeysym(lower.c_str());
      }
      if (sym == NoSymbol)
        return std::unexpected("Invalid shortcut \"" + std::string(text) + "\": unknown key " + name);
      acc.keysym = sym;
      return acc;
    }
    if (iequals(part, "Control") || iequals(part, "Ctrl"))
      acc.modifiers |= ControlMask;
    else if (iequals(part, "Shift"))
      acc.modifiers |= ShiftMask;
    else if (iequals(part, "Alt"))
      acc.modifiers |= Mod1Mask;
    else if (iequals(part, "Super") || iequals(part, "Meta"))
      acc.modifiers |= Mod4Mask;
    else
      return std::unexpected("Invalid shortcut \"" + std::string(text) + "\": unknown modifier " + std::string(part));
    rest = rest.substr(plus + 1);
  }
}

// X matches a grab against the exact modifier state, so a shortcut grabbed without the lock bits
// would fail while Caps Lock is on. Each bit of subset switches one lock on: Control (4) with Num
// Lock at 16 gives 4, 6, 20 and 22.
std::vector<unsigned int> lock_variants(unsigned int modifiers, unsigned int num_lock_mask,
                                        unsigned int scroll_lock_mask) {
  std::vector<unsigned int> locks{LockMask};
  if (num_lock_mask) locks.push_back(num_lock_mask);
  // A mask shared with Num Lock would only produce the same combinations twice.
  if (scroll_lock_mask && scroll_lock_mask != num_lock_mask) locks.push_back(scroll_lock_mask);
  std::vector<unsigned int> out;
  for (unsigned int subset = 0; subset < (1u << locks.size()); ++subset) {
    unsigned int mask = modifiers;
    for (std::size_t i = 0; i < locks.size(); ++i)
      if (subset & (1u << i)) mask |= locks[i];
    out.push_back(mask);
  }
  return out;
}

GlobalShortcuts::GlobalShortcuts(Display* display) : display_(display) {
  num_lock_mask_ = mask_of_keysym(display, XK_Num_Lock);
  scroll_lock_mask_ = mask_of_keysym(display, XK_Scroll_Lock);
  // Without detectable auto-repeat a held key arrives as release/press pairs.
  XkbSetDetectableAutoRepeat(display, True, nullptr);
}

GlobalShortcuts::~GlobalShortcuts() {
  const Window root = DefaultRootWindow(display_);
  for (const auto& e : entries_)
    for (unsigned int mods : lock_variants(e.modifiers, num_lock_mask_, scroll_lock_mask_))
      XUngrabKey(display_, e.keycode, mods, root);
  // Xlib buffers the ungrabs; the flush sends them out.
  XFlush(display_);
}

std::expected<void, std::string> GlobalShortcuts::add(std::string_view accelerator, std::function<void()> handler) {
  auto acc = parse_accelerator(accelerator);
  if (!acc) return std::unexpected("Failed to register shortcut: " + acc.error());
  const KeyCode keycode = XKeysymToKeycode(display_, acc->keysym);
  // Keycode 0 is AnyKey to XGrabKey, so going on would grab every key with these modifiers.
  if (keycode == 0)
    return std::unexpected("Failed to register shortcut: the keyboard has no key for " + std::string(accelerator));
  const Window root = DefaultRootWindow(display_);
  // Errors of earlier requests arrive now, under the previous handler, and are not mistaken for a
  // refused grab.
  XSync(display_, False);
  grab_error = 0;
  auto* previous = XSetErrorHandler(record_grab_error);
  for (unsigned int mods : lock_variants(acc->modifiers, num_lock_mask_, scroll_lock_mask_))
    XGrabKey(display_, keycode, mods, root, False, GrabModeAsync, GrabModeAsync);
  // Grab errors come back asynchronously; this round trip collects them before the previous
  // handler returns.
  XSync(display_, False);
  XSetErrorHandler(previous);
  if (grab_error != 0) {
    // One refused combination fails the whole shortcut, so those that did succeed are given back.
    // Ungrabbing one that is not held has no effect.
    for (unsigned int mods : lock_variants(acc->modifiers, num_lock_mask_, scroll_lock_mask_))
      XUngrabKey(display_, keycode, mods, root);
    XFlush(display_);
    return std::unexpected("Failed to register shortcut: " + std::string(accelerator) +
                           " is already taken by another program");
  }
  entries_.push_back(Entry{keycode, acc->modifiers, std::move(handler)});
  return {};
}

bool GlobalShortcuts::handle_event(const XEvent& event) {
  if (event.type != KeyPress && event.type != KeyRelease) return false;
  if (event.xkey.window != DefaultRootWindow(display_)) return false;
  // Lock bits are dropped before the comparison: a state of 20 (Control 4, Num Lock 16) becomes 4.
  // The rest must match exactly, so an additional Shift is a different shortcut.
  const unsigned int relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
  for (const auto& e : entries_) {
    if (e.keycode == event.xkey.keycode && (event.xkey.state & relevant) == e.modifiers) {
      e.handler();
      return true;
    }
  }
  return false;
}

}  // namespace velto::linux_shell
