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
#include "desktop/paste.hpp"
#include "base/log_line.hpp"
#include "desktop/window_utils.hpp"
#include "inline_mode/capture.hpp"
#include "inline_mode/panel_window.hpp"
#include "inline_mode/placement.hpp"
#include "inline_mode/state.hpp"
#include "settings/settings.hpp"
#include "velto/names.hpp"

namespace velto {
namespace {

const std::string kChunkEvent = event::inline_translation_chunk;
const std::string kCompleteEvent = event::inline_translation_complete;
const std::string kErrorEvent = event::inline_preview_error;

void sleep_ms(App& app, int ms) { app.clock.sleep_for(std::chrono::milliseconds(ms)); }

// A keystroke whose failure changes nothing the flow could act on.
void press(App& app, const Chord& chord) { (void)simulate_chord(app.desktop, app.clock, chord); }

void hide_panel(App& app) {
  PanelLayout& panel = app.inline_session.panel;
  panel.set_preview_window_rect(Rect{});
  panel.MOUSE_INSIDE_CARD.store(false);
  hide_inline_preview_window(app);
}

// Streams the transformation of `text` with the current settings; pieces go
// to the panel only while `tag` is the current transformation.
std::expected<std::string, std::string> stream_transformation(App& app, std::uint64_t tag,
                                                              const std::string& text) {
  TransformRequest request{text, app.settings.get_target_language(), app.settings.get_action_mode(),
                           app.settings.get_rewrite_style()};
  InlineTransformer transformer = app.inline_session.transformer();
  if (!transformer) transformer = service_transformer(app);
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
  finish_if_current(app, tag, [&] { app.inline_session.store_translation(*result); });
}

void show_panel_at_caret(App& app, Point mouse) {
  const CaretPosition caret = get_cursor_screen_position_with_hint(app.desktop, mouse.x, mouse.y);
  show_inline_preview_window(app, caret.x, caret.bottom_y, caret.top_y);
}

bool only_white_space(const std::string& text) {
  return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

// Shows the panel with one line for the user in place of a transformation.
void show_message(App& app, Point mouse, const std::string& message) {
  InlineSession& session = app.inline_session;
  const std::uint64_t tag = session.begin_transformation();
  change_state(app, InlineState::Loading);
  session.capturing.store(false);
  show_panel_at_caret(app, mouse);
  sleep_ms(app, 200);  // so that the freshly shown panel is listening
  finish_if_current(app, tag, [&] { app.events.emit(kErrorEvent, message); });
}

std::string recorded_app_name(App& app) {
  const std::optional<AppIdentity> recorded = app.focus.recorded_focused_app();
  return recorded ? recorded->name : std::string();
}

// Only the keyboard capture leaves the captured text selected in the
// application; reading a terminal selects nothing, so nothing is collapsed
// (a Right Arrow there would move the caret).
bool capture_left_a_selection(const InlineSession& session) {
  return session.get_original_text() && !session.CAPTURED_VIA_AX.load() &&
         !session.CAPTURED_FROM_SELECTION.load();
}

void collapse_captured_selection(App& app) {
  if (!capture_left_a_selection(app.inline_session)) return;
  press(app, active_chords().collapse_selection_in(recorded_app_name(app)));
}

// A terminal runs the command line at a line feed and obeys other control
// characters (escape sequences, Control+C): what goes into one is a single
// line, each run of control characters made one space.
std::string one_terminal_line(const std::string& text) {
  std::string line;
  bool in_run = false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      if (!in_run) line += ' ';
      in_run = true;
    } else {
      line += c;
      in_run = false;
    }
  }
  return line;
}

void run_confirm_worker(App& app) {
  InlineSession& session = app.inline_session;
  hide_panel(app);
  const std::optional<std::string> translation = session.get_translation();
  if (!translation && !app.tokens.is_authenticated()) {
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
    collapse_captured_selection(app);
    session.clear_context();
    return;
  }
  const bool append = app.settings.get_output_mode() == "append";
  const bool via_terminal = session.CAPTURED_VIA_AX.load();
  // A terminal's selection cannot be edited: the answer goes in at the caret.
  const bool from_selection = session.CAPTURED_FROM_SELECTION.load();
  const bool into_terminal = via_terminal || from_selection;
  const std::string app_name = recorded_app_name(app);
  change_state(app, InlineState::Idle);
  app.focus.restore_focused_app(app.desktop);
  sleep_ms(app, 50);

  std::string to_paste;
  if (into_terminal) {
    to_paste = one_terminal_line(*translation);
    if (via_terminal && append) {
      to_paste = " " + to_paste;  // after the command line, on the same line
    } else if (via_terminal) {
      if (simulate_chord(app.desktop, app.clock, chords.terminal_line_start)) {
        (void)simulate_chord(app.desktop, app.clock, chords.terminal_kill_line);
      }
      sleep_ms(app, 50);
    }
  } else if (append) {
    press(app, chords.collapse_selection_in(app_name));
    sleep_ms(app, 30);
    to_paste = "\n\n" + *translation;
  } else {
    to_paste = *translation;
  }

  const Chord paste_chord = into_terminal ? chords.terminal_paste_in(app_name) : chords.paste;
  auto pasted = into_terminal && chords.pastes_primary_selection_in(app_name)
                    ? paste_via_primary_selection(app.desktop, app.clock, to_paste, paste_chord)
                    : paste_via_clipboard(app.desktop, app.clock, to_paste, paste_chord);
  if (!pasted && pasted.error().step == PasteFailure::Step::Write) {
    log_err("[InlineMode] Failed to set clipboard: " + pasted.error().error);
    if (!append) collapse_captured_selection(app);
    session.clear_context();
    return;
  }
  if (!pasted) log_err("[InlineMode] Failed to paste: " + pasted.error().error);
  if (pasted) log_out("[InlineMode] Translation pasted successfully");
  session.clear_context();
}

void run_cancel_worker(App& app) {
  InlineSession& session = app.inline_session;
  hide_panel(app);
  app.focus.restore_focused_app(app.desktop);
  sleep_ms(app, 50);
  change_state(app, InlineState::Idle);
  collapse_captured_selection(app);
  session.clear_context();
}

void run_retranslate_worker(App& app, std::uint64_t tag, const std::string& text) {
  finish_stream(app, tag, stream_transformation(app, tag, text), "Retranslation failed");
}

// Runs an ending worker (confirm, cancel, restore) unless one already runs.
template <typename Worker>
void start_ending_worker(App& app, Worker worker) {
  InlineSession& session = app.inline_session;
  if (session.ending.exchange(true)) return;
  session.retire_transformation();
  spawn_background([&app, worker] {
    worker(app);
    app.inline_session.ending.store(false);
  });
}

}  // namespace

void on_trigger_inline_mode(App& app) {
  InlineSession& session = app.inline_session;
  if (session.inline_state() != InlineState::Idle || session.ending.load()) return;
  if (session.capturing.exchange(true)) return;
  const bool sign_in = app.settings.is_onboarding_complete() && !app.tokens.is_authenticated();
  app.focus.store_focused_app(app.desktop);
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
  InlineSession& session = app.inline_session;
  auto captured = capture_text_to_line_start(app);
  if (!captured) {
    log_err("[InlineMode] Failed to capture text: " + captured.error());
    change_state(app, InlineState::Idle);
    session.capturing.store(false);
    return;
  }
  const std::optional<AppIdentity> front = app.desktop.frontmost_app();
  if (captured->empty() && front && active_chords().captures_without_keys(front->name)) {
    // A terminal that shows nothing to accessibility, with no selection: say
    // so on the panel. (An empty line in a text field is left alone, as an
    // accidental double tap there should be.)
    log_out("[InlineMode] Nothing could be read in the focused application");
    show_message(app, mouse, kNothingToReadMessage);
    return;
  }
  if (only_white_space(*captured)) {
    session.capturing.store(false);
    return;
  }
  const std::uint64_t tag = session.begin_transformation();
  change_state(app, InlineState::Loading);
  session.capturing.store(false);
  show_panel_at_caret(app, mouse);
  finish_stream(app, tag, stream_transformation(app, tag, *captured), "Translation failed");
}

void run_sign_in_worker(App& app, Point mouse) { show_message(app, mouse, kSignInMessage); }

void on_inline_preview_confirm(App& app) {
  InlineSession& session = app.inline_session;
  if (session.inline_state() != InlineState::Preview) return;
  start_ending_worker(app, run_confirm_worker);
}

void on_inline_preview_cancel(App& app) {
  InlineSession& session = app.inline_session;
  if (!session.inline_state_is_active()) return;
  start_ending_worker(app, run_cancel_worker);
}

void on_inline_retranslate(App& app) {
  InlineSession& session = app.inline_session;
  if (!session.inline_state_is_active() || session.ending.load()) return;
  const std::optional<std::string> original = session.get_original_text();
  if (!original) return;
  const std::uint64_t tag = session.begin_transformation();
  change_state(app, InlineState::Loading);
  session.store_translation("");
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
  InlineSession& session = app.inline_session;
  sleep_ms(app, 50);
  if (const std::optional<std::string> original = session.get_original_text()) {
    const ChordTable& chords = active_chords();
    PasteSteps steps;
    steps.before_write = [&app, &chords]() -> std::expected<void, std::string> {
      if (auto selected = simulate_chord(app.desktop, app.clock, chords.select_to_text_start); !selected) {
        return selected;
      }
      sleep_ms(app, 50);
      return {};
    };
    steps.before_paste = [&app]() -> std::expected<void, std::string> {
      sleep_ms(app, 50);
      return {};
    };
    if (auto pasted = paste_via_clipboard(app.desktop, app.clock, *original, chords.paste, steps); !pasted) {
      return std::unexpected(pasted.error().error);
    }
    sleep_ms(app, 100);
    log_out("[InlineMode] Restored original text");
  }
  change_state(app, InlineState::Idle);
  session.clear_context();
  return {};
}

}  // namespace velto
