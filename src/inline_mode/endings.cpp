// How an inline transformation ends: Return writes or pastes the answer,
// Escape leaves the text, the offer after a changed line, the restore.
#include "inline_mode/flow.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <type_traits>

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
#include "inline_mode/accessible_line.hpp"
#include "inline_mode/capture.hpp"
#include "inline_mode/early_stream.hpp"
#include "inline_mode/flow_steps.hpp"
#include "inline_mode/panel_window.hpp"
#include "inline_mode/placement.hpp"
#include "inline_mode/state.hpp"
#include "keyboard_triggers/key_listener.hpp"
#include "settings/app_rules.hpp"
#include "settings/history.hpp"
#include "settings/instructions.hpp"
#include "settings/settings.hpp"
#include "velto/names.hpp"

namespace velto {
namespace {

const std::string kLineChangedEvent = event::inline_line_changed;
const std::string kHistoryChangedEvent = event::history_changed;

std::string recorded_app_name(App& app) {
  const std::optional<AppIdentity> recorded = app.focus.recorded_focused_app();
  return recorded ? recorded->name : std::string();
}

// The transformation as the history keeps it once its answer is accepted:
// the text read, the answer, the application and the mode its request had.
settings::HistoryEntry accepted_entry(App& app, const std::string& answer) {
  InlineSession& session = app.inline_session;
  const std::string original = session.get_original_text().value_or("");
  const TransformRequest request = transform_request(app, original, session.get_instruction(), session.get_app_rule());
  return settings::HistoryEntry{0, 0, recorded_app_name(app), original, answer, request.action_mode};
}

// Keeps an accepted answer in the history, where the user keeps one. Only
// accepted answers are kept: Escape, an error or a changed line keeps
// nothing, since what stays in the application is the user's own text.
void record_accepted(App& app, std::optional<settings::HistoryEntry> entry) {
  if (!entry || entry->original.empty() || !app.settings.is_history_enabled()) return;
  entry->time_ms = app.clock.now_millis();
  if (auto added = app.history.add(std::move(*entry)); !added) {
    log_err("[History] " + added.error());
    return;
  }
  app.events.emit(kHistoryChangedEvent, nullptr);
}

// What an ending worker leaves to run once its ending is over.
using AfterEnding = std::function<void()>;

// The line changed between the capture and Return: it is left as the user
// has it, and the panel offers to transform the new line or copy the answer.
// Only the answer is kept; Return captures afresh. The offer's panel is shown
// after the confirm worker's ending is over (`after`): until then `ending`
// would refuse the offer's own endings (Escape, the copy).
void offer_line_changed(App& app, const std::string& answer, AfterEnding& after) {
  InlineSession& session = app.inline_session;
  const settings::HistoryEntry offered = accepted_entry(app, answer);
  session.clear_context();
  session.store_translation(answer);
  session.store_offered_entry(offered);
  session.LINE_CHANGED_OFFER.store(true);
  const std::uint64_t tag = session.begin_transformation();
  change_state(app, InlineState::Loading);
  after = [&app, tag, answer] { show_notice_for(app, tag, mouse_or_default(app), kLineChangedEvent, answer); };
}

// Only the keyboard capture leaves the captured text selected in the
// application; reading a terminal or a line through accessibility selects
// nothing, so nothing is collapsed
// (a Right Arrow there would move the caret).
bool capture_left_a_selection(const InlineSession& session) {
  return session.get_original_text() && !session.CAPTURED_VIA_AX.load() && !session.CAPTURED_FROM_SELECTION.load() &&
         !session.get_accessible_line();
}

void collapse_captured_selection(App& app) {
  if (!capture_left_a_selection(app.inline_session)) return;
  press(app, app.keyboard.chords().collapse_selection_in(recorded_app_name(app)));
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

// Once the recorded application was activated again: whether it is the one
// in front. When its window closed meanwhile, the paste keystroke would land
// in whatever window is in front now.
bool typed_in_app_in_front(App& app) {
  const std::optional<AppIdentity> recorded = app.focus.recorded_focused_app();
  if (!recorded) return true;  // none was recorded: the focus never moved
  const std::optional<AppIdentity> front = app.desktop.windows().frontmost_app();
  return front && front->id == recorded->id;
}

void run_confirm_worker(App& app, AfterEnding& after) {
  InlineSession& session = app.inline_session;
  hide_panel(app);
  const std::optional<std::string> translation = session.get_translation();
  if (!translation && !app.tokens.is_authenticated()) {
    // The panel asked the user to sign in: take them where they can.
    change_state(app, InlineState::Idle);
    Shell& shell = app.shell;
    shell.run_on_main([&shell] { show_main_window(shell); });
    return;
  }
  const ChordTable& chords = app.keyboard.chords();
  const std::optional<AccessibleLine> accessible = session.get_accessible_line();
  if (!translation) {
    // The panel showed an error: leave the typed text as it was (a line read
    // through accessibility left nothing selected).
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
  const settings::HistoryEntry entry = accepted_entry(app, *translation);
  change_state(app, InlineState::Idle);
  if (accessible) {
    // Written where it was read: no focus change, no keystroke, no clipboard.
    auto written = write_accessible_line(app.desktop.accessible_text(), app.clock, *accessible, *translation, append);
    if (written) {
      log_out("[InlineMode] Translation written through accessibility");
      session.clear_context();
      record_accepted(app, entry);
      return;
    }
    if (written.error().line_changed) {
      // Selecting the line to paste over it would take what the user typed
      // since with it.
      log_out(std::string("[InlineMode] ") + kLineChangedLog + ": " + written.error().reason);
      offer_line_changed(app, *translation, after);
      return;
    }
    if (!written.error().element_unchanged) {
      // Pasting now could put the answer in twice, or over what the
      // element holds now: the user's text is left as the element has it.
      log_err(std::string("[InlineMode] ") + kAccessibleWriteUnsafe + ": " + written.error().reason);
      session.clear_context();
      return;
    }
    log_err("[InlineMode] Writing through accessibility failed, pasting instead: " + written.error().reason);
  }
  app.focus.restore_focused_app(app.desktop.windows());
  sleep_ms(app, 50);
  if (!typed_in_app_in_front(app)) {
    log_err(std::string("[InlineMode] ") + kTypedInAppGone);
    session.clear_context();
    return;
  }

  std::string to_paste;
  if (into_terminal) {
    to_paste = one_terminal_line(*translation);
    if (via_terminal && append) {
      to_paste = " " + to_paste;  // after the command line, on the same line
    } else if (via_terminal) {
      if (simulate_chord(app, chords.terminal_line_start)) {
        (void)simulate_chord(app, chords.terminal_kill_line);
      }
      sleep_ms(app, 50);
    }
  } else if (append) {
    // The keystroke capture left the line selected; a line read through
    // accessibility left the caret after it already.
    if (!accessible) {
      press(app, chords.collapse_selection_in(app_name));
      sleep_ms(app, 30);
    }
    to_paste = "\n\n" + *translation;
  } else if (accessible) {
    // Nothing is selected: select the line to paste over it.
    (void)press_and_wait_for_selection(app, chords.selection_attempts().front(), SelectionKind::Primary, 100);
    to_paste = *translation;
  } else {
    to_paste = *translation;
  }

  const Chord paste_chord = into_terminal ? chords.terminal_paste_in(app_name) : chords.paste;
  auto pasted = into_terminal && chords.pastes_primary_selection_in(app_name)
                    ? paste_via_primary_selection(app, to_paste, paste_chord)
                    : paste_via_clipboard(app, to_paste, paste_chord);
  if (!pasted && pasted.error().step == PasteFailure::Step::Write) {
    log_err("[InlineMode] Failed to set clipboard: " + pasted.error().error);
    if (!append) collapse_captured_selection(app);
    session.clear_context();
    return;
  }
  if (!pasted) log_err("[InlineMode] Failed to paste: " + pasted.error().error);
  session.clear_context();
  if (pasted) {
    log_out("[InlineMode] Translation pasted successfully");
    record_accepted(app, entry);
  }
}

void run_cancel_worker(App& app) {
  InlineSession& session = app.inline_session;
  hide_panel(app);
  if (session.get_accessible_line() || session.LINE_CHANGED_OFFER.load()) {
    // Read through accessibility (or an offer after the line changed):
    // nothing was selected, nothing to undo.
    change_state(app, InlineState::Idle);
    session.clear_context();
    return;
  }
  app.focus.restore_focused_app(app.desktop.windows());
  sleep_ms(app, 50);
  change_state(app, InlineState::Idle);
  collapse_captured_selection(app);
  session.clear_context();
}

// The offer's copy: the answer goes on the clipboard and stays there (the
// user asked for it; nothing gives the old clipboard back).
void run_copy_answer_worker(App& app) {
  InlineSession& session = app.inline_session;
  hide_panel(app);
  const std::optional<std::string> answer = session.get_translation();
  const std::optional<settings::HistoryEntry> offered = session.get_offered_entry();
  change_state(app, InlineState::Idle);
  bool copied_answer = false;
  if (answer) {
    if (auto copied = set_clipboard_text(app.desktop.selections(), *answer); !copied) {
      log_err("[InlineMode] Failed to copy the answer: " + copied.error());
    } else {
      log_out("[InlineMode] The answer was copied to the clipboard");
      copied_answer = true;
    }
  }
  session.clear_context();
  if (copied_answer) record_accepted(app, offered);
}

// The offer's Return: the panel goes, and the line the user has now is
// captured and transformed as at a double tap.
void transform_new_line(App& app) {
  InlineSession& session = app.inline_session;
  if (session.capturing.exchange(true)) return;
  if (!session.LINE_CHANGED_OFFER.exchange(false)) {
    session.capturing.store(false);
    return;
  }
  session.retire_transformation();
  hide_panel(app);
  change_state(app, InlineState::Idle);
  session.clear_context();
  spawn_background([&app] {
    app.focus.store_focused_app(app.desktop.windows());
    run_trigger_worker(app, mouse_or_default(app));
  });
}

// Runs an ending worker (confirm, cancel, restore) unless one already runs.
// A worker taking an AfterEnding may leave in it what runs once `ending` is
// clear again.
template <typename Worker>
void start_ending_worker(App& app, Worker worker) {
  InlineSession& session = app.inline_session;
  if (session.ending.exchange(true)) return;
  // An ending inside the double-tap decision ends it too: the decision's
  // trigger must not start the transformation again.
  (void)session.close_early_card_decision();
  session.retire_transformation();
  spawn_background([&app, worker] {
    AfterEnding after;
    if constexpr (std::is_invocable_v<Worker, App&, AfterEnding&>) {
      worker(app, after);
    } else {
      worker(app);
    }
    app.inline_session.ending.store(false);
    if (after) after();
  });
}

}  // namespace

void start_cancel_ending(App& app) { start_ending_worker(app, run_cancel_worker); }

void on_inline_preview_confirm(App& app) {
  InlineSession& session = app.inline_session;
  if (session.inline_state() != InlineState::Preview) return;
  if (session.LINE_CHANGED_OFFER.load()) {
    transform_new_line(app);
    return;
  }
  start_ending_worker(app, run_confirm_worker);
}

void on_inline_copy_answer(App& app) {
  InlineSession& session = app.inline_session;
  if (session.inline_state() != InlineState::Preview || !session.LINE_CHANGED_OFFER.load()) return;
  start_ending_worker(app, run_copy_answer_worker);
}

void on_inline_preview_cancel(App& app) {
  InlineSession& session = app.inline_session;
  if (!session.inline_state_is_active()) return;
  start_ending_worker(app, run_cancel_worker);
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
    const ChordTable& chords = app.keyboard.chords();
    PasteSteps steps;
    steps.before_write = [&app, &chords]() -> std::expected<void, std::string> {
      return press_and_wait_for_selection(app, chords.select_to_text_start, SelectionKind::Primary, 50);
    };
    steps.before_paste = [&app]() -> std::expected<void, std::string> {
      sleep_ms(app, 50);
      return {};
    };
    if (auto pasted = paste_via_clipboard(app, *original, chords.paste, steps); !pasted) {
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
