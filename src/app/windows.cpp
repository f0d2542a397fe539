/*
 * Implements the commands that show, hide and create the program's windows, and the paste into
 * another application. Window steps are handed to the main thread through the shell: commands that
 * report window errors wait for the result, while the onboarding functions queue the work and
 * return. The magic bar and paste commands also share state with the key listener and the focus
 * record: showing the bar suspends the listener and stores the focused application, and hiding or
 * pasting gives focus back and resumes the listener.
 */
#include "app/windows.hpp"

#include <algorithm>

#include "app/program_state.hpp"
#include "base/app.hpp"
#include "base/background.hpp"
#include "desktop/clipboard.hpp"
#include "desktop/focus.hpp"
#include "desktop/key_chords.hpp"
#include "desktop/keyboard.hpp"
#include "base/log_line.hpp"
#include "desktop/window_utils.hpp"
#include "inline_mode/panel_window.hpp"
#include "inline_mode/placement.hpp"
#include "keyboard_triggers/key_listener.hpp"
#include "keyboard_triggers/local_key_monitor.hpp"

namespace velto {
namespace {

// Used both when the card is created and when an existing one is moved, so the two paths agree on
// its size.
constexpr double kPreviewCardWidth = 440;
constexpr double kPreviewCardHeight = 200;

// On the main thread.
std::expected<Json, std::string> show_and_focus(Shell& shell, const std::string& label) {
  if (auto shown = shell.show_window(label); !shown) return std::unexpected(shown.error());
  if (auto focused = shell.focus_window(label); !focused) return std::unexpected(focused.error());
  return Json(nullptr);
}

// Capturing the label by reference works because the call waits for the lambda to finish before
// returning.
std::expected<void, std::string> hide_on_main(Shell& shell, const std::string& label) {
  return shell.run_on_main_and_wait([&shell, &label] { return shell.hide_window(label); });
}

}  // namespace

WindowOptions onboarding_window_options() {
  WindowOptions options;
  options.label = kOnboardingWindow;
  options.title = "Setup Velto";
  options.width = 900;
  options.height = 640;
  options.position = std::nullopt;  // centred
  options.resizable = false;
  options.visible = true;
  options.decorations = true;
  options.transparent_titlebar = true;
  return options;
}

WindowOptions onboarding_preview_options(double x, double y) {
  return floating_card_options(kOnboardingPreviewWindow, "Preview", x, y, kPreviewCardWidth, kPreviewCardHeight);
}

// The commands below run as tasks on worker threads; their window steps run
// on the main thread (the toolkit is not thread-safe) and the task waits for
// them, so each answers only once its windows have changed.

std::expected<Json, std::string> show_settings_window(App& app) {
  Shell& shell = app.shell;
  return shell.run_on_main_and_wait([&shell]() -> std::expected<Json, std::string> {
    ensure_main_window(shell);
    // With no main window to show, the command still answers null, the same as on success.
    if (!shell.window_exists(kMainWindow)) return Json(nullptr);
    return show_and_focus(shell, kMainWindow);
  });
}

std::expected<Json, std::string> show_magic_bar(App& app, const std::string& window_label) {
  app.key_listener.suspend();
  // The focused application must be recorded before the bar is shown, since showing it takes the
  // focus and the bar itself would be recorded instead.
  app.focus.store_focused_app(app.desktop.windows());
  Shell& shell = app.shell;
  return shell.run_on_main_and_wait([&shell, &window_label] { return show_and_focus(shell, window_label); });
}

std::expected<Json, std::string> hide_magic_bar(App& app, const std::string& window_label) {
  // The order mirrors show_magic_bar: the bar goes first, then focus returns to the recorded
  // application, and the listener resumes last.
  if (auto hidden = hide_on_main(app.shell, window_label); !hidden) return std::unexpected(hidden.error());
  app.focus.restore_focused_app(app.desktop.windows());
  app.key_listener.resume();
  return Json(nullptr);
}

void create_onboarding_window(App& app) {
  Shell& shell = app.shell;
  shell.run_on_main([&shell] {
    if (auto created = shell.create_window(onboarding_window_options()); !created) {
      log_err("[Onboarding] Failed to create window: " + created.error());
      return;
    }
    (void)shell.set_background_color(kOnboardingWindow, kWindowBackground);
  });
}

Json show_onboarding_preview(App& app, double x, double y) {
  // The flag changes at once on the calling thread, ahead of the window work, which may run later.
  app.local_key_monitor.PREVIEW_VISIBLE.store(true);
  Shell& shell = app.shell;
  // The coordinates are captured by value because this function does not wait, and its parameters
  // may be gone when the lambda runs.
  shell.run_on_main([&shell, x, y] {
    // A card that already exists is moved to the new position and shown again, so repeated calls
    // do not create a second window under the same label.
    if (shell.window_exists(kOnboardingPreviewWindow)) {
      (void)shell.set_window_frame(kOnboardingPreviewWindow, Rect{x, y, kPreviewCardWidth, kPreviewCardHeight});
      (void)shell.show_window(kOnboardingPreviewWindow);
      (void)shell.make_non_activating(kOnboardingPreviewWindow);
      return;
    }
    if (auto created = shell.create_window(onboarding_preview_options(x, y)); !created) {
      log_err("[OnboardingPreview] Failed to create window: " + created.error());
      return;
    }
    (void)shell.make_non_activating(kOnboardingPreviewWindow);
  });
  return Json(nullptr);
}

Json hide_onboarding_preview(App& app) {
  app.local_key_monitor.PREVIEW_VISIBLE.store(false);
  Shell& shell = app.shell;
  shell.run_on_main([&shell] {
    // Hiding without a card does nothing. An existing card is destroyed as well as hidden, so the
    // next show creates a fresh one.
    if (!shell.window_exists(kOnboardingPreviewWindow)) return;
    (void)shell.hide_window(kOnboardingPreviewWindow);
    (void)shell.destroy_window(kOnboardingPreviewWindow);
  });
  return Json(nullptr);
}

std::expected<Json, std::string> paste_to_app(App& app, const std::string& window_label, const std::string& text) {
  // Saved before the text overwrites the clipboard; the failure paths after that write put this
  // copy back at once.
  SavedClipboard saved = save_clipboard(app.desktop.selections());
  if (auto written = set_clipboard_text(app.desktop.selections(), text); !written) {
    return std::unexpected(written.error());
  }
  if (auto hidden = hide_on_main(app.shell, window_label); !hidden) {
    (void)restore_clipboard(app.desktop.selections(), saved);
    return std::unexpected(hidden.error());
  }
  app.focus.restore_focused_app(app.desktop.windows());
  // Gives the focus change a moment to take effect, since the chord goes to whichever window has
  // the focus when it is pressed.
  app.clock.sleep_for(std::chrono::milliseconds(50));
  if (auto pasted = simulate_chord(app, app.keyboard.chords().paste); !pasted) {
    (void)restore_clipboard(app.desktop.selections(), saved);
    return std::unexpected(pasted.error());
  }
  app.key_listener.resume();
  // The target reads the clipboard in its own time after the chord. Restoring immediately could
  // make it paste the user's old content instead of the text.
  restore_clipboard_later(app.desktop.selections(), app.clock, saved, std::chrono::milliseconds(500));
  return Json(nullptr);
}

}  // namespace velto
