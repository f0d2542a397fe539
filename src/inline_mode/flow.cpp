#include "inline_mode/flow.hpp"

#include <atomic>
#include <mutex>

#include "base/app.hpp"
#include "auth/token_store.hpp"
#include "base/background.hpp"
#include "desktop/clipboard.hpp"
#include "desktop/cursor_position.hpp"
#include "desktop/focus.hpp"
#include "desktop/key_chords.hpp"
#include "desktop/keyboard.hpp"
#include "base/log_line.hpp"
#include "desktop/window_utils.hpp"
#include "inline_mode/capture.hpp"
#include "inline_mode/panel_window.hpp"
#include "inline_mode/placement.hpp"
#include "inline_mode/state.hpp"
#include "settings/settings.hpp"

namespace velto {
namespace {

const std::string kChunkEvent = "inline-translation-chunk";
const std::string kCompleteEvent = "inline-translation-complete";
const std::string kErrorEvent = "inline-preview-error";

std::mutex g_transformer_mutex;
InlineTransformer g_transformer;

// A trigger worker is capturing (before LOADING): a second trigger would
// fight over the clipboard and save the marker as the user's clipboard.
std::atomic<bool> g_capturing{false};
// A confirm, cancel or restore worker is ending the transformation: a second
// one would paste twice or move the user's caret.
std::atomic<bool> g_ending{false};

void sleep_ms(App& app, int ms) { app.clock.sleep_for(std::chrono::milliseconds(ms)); }

// A keystroke whose failure changes nothing the flow could act on.
void press(App& app, const Chord& chord) { (void)simulate_chord(app.desktop, app.clock, chord); }

void hide_panel(App& app) {
  set_preview_window_rect(Rect{});
  MOUSE_INSIDE_CARD.store(false);
  hide_inline_preview_window(app);
}

// Streams the transformation of `text` with the current settings; pieces go
// to the panel only while `tag` is the current transformation.
std::expected<std::string, std::string> stream_transformation(App& app, std::uint64_t tag,
                                                              const std::string& text) {
  TransformRequest request{text, settings::get_target_language(), settings::get_action_mode(),
                           settings::get_rewrite_style()};
  InlineTransformer transformer;
  {
    std::lock_guard lock(g_transformer_mutex);
    transformer = g_transformer;
  }
  if (!transformer) transformer = service_transformer();
  auto on_piece = [&app, tag](const std::string& piece) { emit_if_current(app, tag, kChunkEvent, piece); };
  std::expected<std::string, std::string> result = transformer(request, on_piece);
  if (result) emit_if_current(app, tag, kCompleteEvent, nullptr);
  return result;
}

void finish_stream(App& app, std::uint64_t tag, const std::expected<std::string, std::string>& result,
                   const char* failure_context) {
  if (!result) {
    finish_if_current(app, tag, [&] {
      log_err(std::string("[InlineMode] ") + failure_context + ": " + result.error());
      app.events.emit(kErrorEvent, result.error());
    });
    return;
  }
  finish_if_current(app, tag, [&] { store_translation(*result); });
}

void show_panel_at_caret(App& app, Point mouse) {
  const CaretPosition caret = get_cursor_screen_position_with_hint(app.desktop, mouse.x, mouse.y);
  show_inline_preview_window(app, caret.x, caret.bottom_y, caret.top_y);
}

bool only_white_space(const std::string& text) {
  return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

void run_confirm_worker(App& app) {
  hide_panel(app);
  const std::optional<std::string> translation = get_translation();
  if (!translation && !auth::is_authenticated()) {
    // The panel asked the user to sign in: take them where they can.
    change_state(app, InlineState::Idle);
    Shell& shell = app.shell;
    ensure_main_thread(shell, [&shell] { show_main_window(shell); });
    return;
  }
  const ChordTable& chords = active_chords();
  if (!translation) {
    // The panel showed an error: leave the typed text as it was.
    change_state(app, InlineState::Idle);
    press(app, chords.collapse_selection);
    clear_context();
    return;
  }
  const bool append = settings::get_output_mode() == "append";
  const bool via_terminal = CAPTURED_VIA_AX.load();
  change_state(app, InlineState::Idle);
  restore_focused_app(app.desktop);
  sleep_ms(app, 50);

  std::string to_paste;
  if (append) {
    press(app, chords.collapse_selection);
    sleep_ms(app, 30);
    to_paste = "\n\n" + *translation;
  } else {
    if (via_terminal) {
      if (simulate_chord(app.desktop, app.clock, chords.terminal_line_start)) {
        (void)simulate_chord(app.desktop, app.clock, chords.terminal_kill_line);
      }
      sleep_ms(app, 50);
    }
    to_paste = *translation;
  }

  const SavedClipboard saved = save_clipboard(app.desktop);
  if (auto written = set_clipboard_text(app.desktop, to_paste); !written) {
    log_err("[InlineMode] Failed to set clipboard: " + written.error());
    (void)restore_clipboard(app.desktop, saved);
    if (!append) press(app, chords.collapse_selection);
    clear_context();
    return;
  }
  auto pasted = simulate_chord(app.desktop, app.clock, via_terminal ? chords.terminal_paste : chords.paste);
  if (!pasted) log_err("[InlineMode] Failed to paste: " + pasted.error());
  if (saved) {
    Desktop& desktop = app.desktop;
    Clock& clock = app.clock;
    spawn_background([&desktop, &clock, saved] {
      clock.sleep_for(std::chrono::milliseconds(500));
      (void)restore_clipboard(desktop, saved);
    });
  }
  if (pasted) log_out("[InlineMode] Translation pasted successfully");
  clear_context();
}

void run_cancel_worker(App& app) {
  hide_panel(app);
  restore_focused_app(app.desktop);
  sleep_ms(app, 50);
  change_state(app, InlineState::Idle);
  press(app, active_chords().collapse_selection);
  clear_context();
}

void run_retranslate_worker(App& app, std::uint64_t tag, const std::string& text) {
  finish_stream(app, tag, stream_transformation(app, tag, text), "Retranslation failed");
}

// Runs an ending worker (confirm, cancel, restore) unless one already runs.
template <typename Worker>
void start_ending_worker(App& app, Worker worker) {
  if (g_ending.exchange(true)) return;
  retire_transformation();
  spawn_background([&app, worker] {
    worker(app);
    g_ending.store(false);
  });
}

}  // namespace

void set_inline_transformer(InlineTransformer transformer) {
  std::lock_guard lock(g_transformer_mutex);
  g_transformer = std::move(transformer);
}

void on_trigger_inline_mode(App& app) {
  if (inline_state() != InlineState::Idle || g_ending.load()) return;
  if (g_capturing.exchange(true)) return;
  const bool sign_in = settings::is_onboarding_complete() && !auth::is_authenticated();
  store_focused_app(app.desktop);
  Point mouse{100, 100};
  if (auto position = get_mouse_position(app.desktop)) mouse = *position;
  spawn_background([&app, mouse, sign_in] {
    if (sign_in) {
      run_sign_in_worker(app, mouse);
    } else {
      run_trigger_worker(app, mouse);
    }
  });
}

void run_trigger_worker(App& app, Point mouse) {
  auto captured = capture_text_to_line_start(app);
  if (!captured) {
    log_err("[InlineMode] Failed to capture text: " + captured.error());
    change_state(app, InlineState::Idle);
    g_capturing.store(false);
    return;
  }
  if (only_white_space(*captured)) {
    g_capturing.store(false);
    return;
  }
  const std::uint64_t tag = begin_transformation();
  change_state(app, InlineState::Loading);
  g_capturing.store(false);
  show_panel_at_caret(app, mouse);
  finish_stream(app, tag, stream_transformation(app, tag, *captured), "Translation failed");
}

void run_sign_in_worker(App& app, Point mouse) {
  const std::uint64_t tag = begin_transformation();
  change_state(app, InlineState::Loading);
  g_capturing.store(false);
  show_panel_at_caret(app, mouse);
  sleep_ms(app, 200);
  finish_if_current(app, tag, [&] { app.events.emit(kErrorEvent, kSignInMessage); });
}

void on_inline_preview_confirm(App& app) {
  if (inline_state() != InlineState::Preview) return;
  start_ending_worker(app, run_confirm_worker);
}

void on_inline_preview_cancel(App& app) {
  if (!inline_state_is_active()) return;
  start_ending_worker(app, run_cancel_worker);
}

void on_inline_retranslate(App& app) {
  if (!inline_state_is_active() || g_ending.load()) return;
  const std::optional<std::string> original = get_original_text();
  if (!original) return;
  const std::uint64_t tag = begin_transformation();
  change_state(app, InlineState::Loading);
  store_translation("");
  spawn_background([&app, tag, text = *original] { run_retranslate_worker(app, tag, text); });
}

void on_trigger_inline_restore(App& app) {
  start_ending_worker(app, [](App& worker_app) {
    if (auto restored = restore_original(worker_app); !restored) {
      log_err("[InlineMode] Restore failed: " + restored.error());
    }
  });
}

std::expected<void, std::string> restore_original(App& app) {
  sleep_ms(app, 50);
  if (const std::optional<std::string> original = get_original_text()) {
    const ChordTable& chords = active_chords();
    const SavedClipboard saved = save_clipboard(app.desktop);
    if (auto selected = simulate_chord(app.desktop, app.clock, chords.select_to_text_start); !selected) {
      return std::unexpected(selected.error());
    }
    sleep_ms(app, 50);
    if (auto written = set_clipboard_text(app.desktop, *original); !written) {
      (void)restore_clipboard(app.desktop, saved);
      return std::unexpected(written.error());
    }
    sleep_ms(app, 50);
    if (auto pasted = simulate_chord(app.desktop, app.clock, chords.paste); !pasted) {
      (void)restore_clipboard(app.desktop, saved);
      return std::unexpected(pasted.error());
    }
    sleep_ms(app, 100);
    if (saved) {
      Desktop& desktop = app.desktop;
      Clock& clock = app.clock;
      spawn_background([&desktop, &clock, saved] {
        clock.sleep_for(std::chrono::milliseconds(500));
        (void)restore_clipboard(desktop, saved);
      });
    }
    log_out("[InlineMode] Restored original text");
  }
  change_state(app, InlineState::Idle);
  clear_context();
  return {};
}

}  // namespace velto
