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

const std::string kChunkEvent = event::inline_translation_chunk;
const std::string kCompleteEvent = event::inline_translation_complete;
const std::string kErrorEvent = event::inline_preview_error;
const std::string kInstructionEvent = event::inline_instruction_changed;
const std::string kLineChangedEvent = event::inline_line_changed;
const std::string kHistoryChangedEvent = event::history_changed;

void sleep_ms(App& app, int ms) { app.clock.sleep_for(std::chrono::milliseconds(ms)); }

// A keystroke whose failure changes nothing the flow could act on.
void press(App& app, const Chord& chord) { (void)simulate_chord(app, chord); }

void hide_panel(App& app) {
  PanelLayout& panel = app.inline_session.panel;
  panel.set_preview_window_rect(Rect{});
  panel.MOUSE_INSIDE_CARD.store(false);
  hide_inline_preview_window(app);
}

// What the service is asked for `text` with the current settings and the
// instruction chosen for it.
// instruction chosen for it; the application's rule, where it has one, gives
// the mode and target language it names.
TransformRequest transform_request(App& app, const std::string& text,
                                   const std::optional<settings::Instruction>& instruction,
                                   const std::optional<settings::AppRule>& rule) {
  TransformRequest request{text, app.settings.get_target_language(), app.settings.get_action_mode(),
                           app.settings.get_rewrite_style(), instruction ? instruction->text : std::string()};
  if (rule && !rule->target_language.empty()) request.target_language = rule->target_language;
  if (rule && !rule->action_mode.empty()) request.action_mode = rule->action_mode;
  return request;
}

// The rule of the application in front (none: the settings alone).
std::optional<settings::AppRule> front_app_rule(App& app, const std::optional<AppIdentity>& front) {
  if (!front) return std::nullopt;
  return settings::rule_for_app(app.settings, front->name);
}

// The instruction a new transformation starts with: the one the
// application's rule names ("" for none), else the default one chosen in
// Settings. A name no longer in the list counts as none.
std::optional<settings::Instruction> starting_instruction(App& app, const std::optional<settings::AppRule>& rule) {
  const std::string name = rule && rule->instruction ? *rule->instruction : app.settings.get_default_instruction();
  return settings::find_instruction(app.settings.get_instructions(), name);
}

InlineTransformer inline_transformer(App& app) {
  InlineTransformer transformer = app.inline_session.transformer();
  if (!transformer) transformer = service_transformer(app);
  return transformer;
}

// Streams the transformation of `text` with the current settings; pieces go
// to the panel only while `tag` is the current transformation.
std::expected<std::string, std::string> stream_transformation(App& app, std::uint64_t tag, const std::string& text) {
  const TransformRequest request =
      transform_request(app, text, app.inline_session.get_instruction(), app.inline_session.get_app_rule());
  const InlineTransformer transformer = inline_transformer(app);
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

void show_panel_at_caret(App& app, std::uint64_t tag, Point mouse) {
  const CaretPosition caret =
      get_cursor_screen_position_with_hint(app.desktop.accessible_text(), app.desktop.screens(), mouse.x, mouse.y);
  // The lookup can take a while (accessibility): an Escape meanwhile ended
  // this transformation, and its panel must not appear after the hide.
  if (!app.inline_session.is_current_transformation(tag)) return;
  // The page already there learns the instruction's name before it shows.
  emit_if_current(app, tag, kInstructionEvent, inline_instruction_json(app.inline_session, false));
  show_inline_preview_window(app, caret.x, caret.bottom_y, caret.top_y, tag);
}

bool only_white_space(const std::string& text) { return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos; }

// Shows the panel of transformation `tag` (LOADING) with `event` in place of an answer.
void show_notice_for(App& app, std::uint64_t tag, Point mouse, const std::string& event, const Json& payload) {
  show_panel_at_caret(app, tag, mouse);
  sleep_ms(app, 200);  // so that the freshly shown panel is listening
  finish_if_current(app, tag, [&] { app.events.emit(event, payload); });
}

void show_notice(App& app, Point mouse, const std::string& event, const Json& payload) {
  InlineSession& session = app.inline_session;
  const std::uint64_t tag = session.begin_transformation();
  change_state(app, InlineState::Loading);
  session.capturing.store(false);
  show_notice_for(app, tag, mouse, event, payload);
}

// Shows the panel with one line for the user in place of a transformation.
void show_message(App& app, Point mouse, const std::string& message) { show_notice(app, mouse, kErrorEvent, message); }

Point mouse_or_default(App& app) { return panel_hint_position(app.desktop.screens()); }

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

void run_retranslate_worker(App& app, std::uint64_t tag, const std::string& text) {
  finish_stream(app, tag, stream_transformation(app, tag, text), "Retranslation failed");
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

void on_trigger_inline_mode(App& app) {
  InlineSession& session = app.inline_session;
  // The double tap's card is up since its second release: the decision keeps it.
  if (session.close_early_card_decision()) return;
  if (session.inline_state() != InlineState::Idle || session.ending.load()) return;
  if (session.capturing.exchange(true)) return;
  const bool sign_in = app.settings.is_onboarding_complete() && !app.tokens.is_authenticated();
  app.focus.store_focused_app(app.desktop.windows());
  if (const auto rule = front_app_rule(app, app.focus.recorded_focused_app()); rule && rule->ignore) {
    // Nothing at all happens there: no capture, no panel, no request.
    log_out("[InlineMode] The double tap is ignored in " + rule->app_id);
    drop_early_start(app);
    session.capturing.store(false);
    return;
  }
  const Point mouse = mouse_or_default(app);
  spawn_background([&app, mouse, sign_in] {
    if (sign_in) {
      run_sign_in_worker(app, mouse);
    } else {
      run_trigger_worker(app, mouse);
    }
  });
}

namespace {

// A request the second tap started is taken over when it was started for the
// line read now, with the same settings, and not long ago.
constexpr std::uint64_t kEarlyStartFreshMs = 1000;
// The longest the trigger waits for the second tap's read to finish (it
// takes a few milliseconds; an application that does not answer costs this).
constexpr std::chrono::milliseconds kEarlyReadBound{300};

// Shows the card of a transformation begun (LOADING) with `tag` and hands it
// the early stream's pieces: those that came already, then the rest.
bool show_early_stream(App& app, const std::shared_ptr<EarlyStart>& early, std::uint64_t tag, Point mouse) {
  show_panel_at_caret(app, tag, mouse);
  return early->stream->attach([&app, tag](const std::string& piece) { emit_if_current(app, tag, kChunkEvent, piece); },
                               [&app, tag](const EarlyStream::Result& result) {
                                 if (result) emit_if_current(app, tag, kCompleteEvent, nullptr);
                                 finish_stream(app, tag, result, "Translation failed");
                               });
}

bool adopt_early_start(App& app, const std::shared_ptr<EarlyStart>& early, const std::string& captured, Point mouse) {
  InlineSession& session = app.inline_session;
  const std::optional<AccessibleLine> line = session.get_accessible_line();
  const TransformRequest wanted = transform_request(app, captured, session.get_instruction(), session.get_app_rule());
  const TransformRequest& started = early->stream->request();
  const bool same_request = started.text == wanted.text && started.target_language == wanted.target_language &&
                            started.action_mode == wanted.action_mode &&
                            started.rewrite_style == wanted.rewrite_style && started.instruction == wanted.instruction;
  if (!line || !line->same_as(early->line) || !same_request ||
      app.clock.now_millis() - early->started_at > kEarlyStartFreshMs) {
    return false;
  }
  const std::uint64_t tag = session.begin_transformation();
  change_state(app, InlineState::Loading);
  session.capturing.store(false);
  return show_early_stream(app, early, tag, mouse);
}

// The line was read through accessibility at the second release: shows its
// card now, while the double-tap decision is still open, as the trigger
// would after it (the state LOADING, the context of an accessible capture).
// A third tap takes it away again (drop_early_start). False when the
// decision fell meanwhile (the trigger adopts the stream) or the flow is
// busy; then nothing changed.
bool show_early_card(App& app, const std::shared_ptr<EarlyStart>& early, const std::optional<settings::AppRule>& rule,
                     std::uint64_t read_ms) {
  InlineSession& session = app.inline_session;
  const std::optional<AppIdentity> front = app.desktop.windows().frontmost_app();
  // A terminal's capture reads its selection first: its trigger decides.
  if (front && app.keyboard.chords().captures_without_keys(front->name)) return false;
  const Point mouse = panel_hint_position(app.desktop.screens());
  // Recorded as the trigger would (the confirm may paste there); a trigger
  // that runs instead records the same application again.
  app.focus.store_focused_app(app.desktop.windows());
  std::uint64_t tag = 0;
  const bool shown = session.show_early_card(early, [&] {
    if (session.inline_state() != InlineState::Idle || session.ending.load() || session.capturing.load()) {
      return false;
    }
    session.CAPTURED_VIA_AX.store(false);
    session.CAPTURED_FROM_SELECTION.store(false);
    session.store_accessible_line(early->line);
    session.store_original_text(early->line.text);
    session.store_app_rule(rule);
    session.store_instruction(starting_instruction(app, rule));  // the one its request was started with
    tag = session.begin_transformation();
    change_state(app, InlineState::Loading);
    return true;
  });
  if (!shown) return false;
  log_out("[InlineMode] Accessibility captured " + std::to_string(early->line.text.size()) + " chars in " +
          std::to_string(read_ms) + " ms; the card shows at the second tap");
  (void)show_early_stream(app, early, tag, mouse);
  return true;
}

}  // namespace

void on_inline_first_tap(App& app) {
  const std::uint64_t lookup = app.key_listener.front_app_lookup();
  spawn_background([&app, lookup] {
    const std::optional<settings::AppRule> rule = front_app_rule(app, app.desktop.windows().frontmost_app());
    app.key_listener.answer_front_app_lookup(lookup, rule && rule->ignore);
  });
}

namespace {

bool panel_is_up(const InlineSession& session) {
  const InlineState state = session.inline_state();
  return state == InlineState::Loading || state == InlineState::Preview;
}

// Where the pointer is, where the desktop knows it; the stand-in place of a
// desktop that never tells (Wayland) is no pointer.
std::optional<Point> known_pointer(App& app) {
  Screens& screens = app.desktop.screens();
  if (!screens.pointer_is_known()) return std::nullopt;
  auto at = screens.mouse_location();
  if (!at) return std::nullopt;
  return *at;
}

}  // namespace

void on_inline_pointer_pressed(App& app) {
  spawn_background([&app] {
    if (!panel_is_up(app.inline_session)) return;
    const std::optional<Point> at = known_pointer(app);
    if (!at || app.inline_session.is_point_in_card(at->x, at->y)) return;
    if (panel_is_up(app.inline_session)) app.events.emit(event::inline_preview_cancel, nullptr);
  });
}

void on_inline_pointer_moved(App& app) {
  spawn_background([&app] {
    if (panel_is_up(app.inline_session)) {
      if (const std::optional<Point> at = known_pointer(app)) {
        follow_pointer_over_card(app, app.inline_session, at->x, at->y);
      }
    }
    app.key_listener.POINTER_LOOKUP_PENDING.store(false);
  });
}

void on_inline_second_tap(App& app) {
  InlineSession& session = app.inline_session;
  if (session.inline_state() != InlineState::Idle || session.ending.load() || session.capturing.load()) return;
  if (app.settings.is_onboarding_complete() && !app.tokens.is_authenticated()) return;
  session.open_early_card_decision();
  session.announce_early_start();
  spawn_background([&app] {
    std::shared_ptr<EarlyStart> early;
    const std::optional<settings::AppRule> rule = front_app_rule(app, app.desktop.windows().frontmost_app());
    // Nothing is read in an application that has the double tap ignored.
    if (rule && rule->ignore) {
      if (auto older = app.inline_session.settle_early_start(nullptr)) older->stream->drop();
      return;
    }
    const std::uint64_t read_began = app.clock.now_millis();
    // Without a readable line the trigger captures with keystrokes after the decision, as before.
    if (auto line = read_accessible_line(app.desktop.accessible_text(), app.desktop.windows())) {
      early = std::make_shared<EarlyStart>();
      early->line = *line;
      early->started_at = app.clock.now_millis();
      early->stream = EarlyStream::start(inline_transformer(app),
                                         transform_request(app, line->text, starting_instruction(app, rule), rule));
    }
    // Shown, the stream is the card's: nothing is left for the trigger.
    if (early && show_early_card(app, early, rule, early->started_at - read_began)) early = nullptr;
    if (auto older = app.inline_session.settle_early_start(early)) older->stream->drop();
  });
}

void drop_early_start(App& app) {
  // Called from the key listener's thread: no waiting for a read under way.
  if (auto early = app.inline_session.take_early_start(std::chrono::milliseconds(0))) early->stream->drop();
  if (auto shown = app.inline_session.close_early_card_decision()) {
    // Its card is up: taken away as Escape would, with no key sent (a line
    // read through accessibility left nothing selected) and no text changed.
    shown->stream->drop();
    start_ending_worker(app, run_cancel_worker);
  }
}

void run_trigger_worker(App& app, Point mouse) {
  InlineSession& session = app.inline_session;
  const std::shared_ptr<EarlyStart> early = session.take_early_start(kEarlyReadBound);
  const std::optional<settings::AppRule> rule = front_app_rule(app, app.focus.recorded_focused_app());
  session.store_app_rule(rule);
  session.store_instruction(starting_instruction(app, rule));
  auto captured = capture_text_to_line_start(app);
  if (early && captured && !only_white_space(*captured) && adopt_early_start(app, early, *captured, mouse)) {
    return;  // the stream started at the second tap finishes the transformation
  }
  if (early) early->stream->drop();
  if (!captured && captured.error() == kPasswordFieldRefused) {
    log_out("[InlineMode] The focused element is a password field: nothing was read");
    show_message(app, mouse, kPasswordFieldRefused);
    return;
  }
  if (!captured) {
    log_err("[InlineMode] Failed to capture text: " + captured.error());
    change_state(app, InlineState::Idle);
    session.capturing.store(false);
    return;
  }
  const std::optional<AppIdentity> front = app.desktop.windows().frontmost_app();
  if (captured->empty() && front && app.keyboard.chords().captures_without_keys(front->name)) {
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
  show_panel_at_caret(app, tag, mouse);
  finish_stream(app, tag, stream_transformation(app, tag, *captured), "Translation failed");
}

void run_sign_in_worker(App& app, Point mouse) { show_message(app, mouse, kSignInMessage); }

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

void on_inline_retranslate(App& app) {
  InlineSession& session = app.inline_session;
  if (!session.inline_state_is_active() || session.ending.load()) return;
  const std::optional<std::string> original = session.get_original_text();
  if (!original) return;
  // The panel changed the mode or language the page shows (the settings'):
  // from here on those hold, not the application's rule.
  session.store_app_rule(std::nullopt);
  const std::uint64_t tag = session.begin_transformation();
  change_state(app, InlineState::Loading);
  session.store_translation("");
  spawn_background([&app, tag, text = *original] { run_retranslate_worker(app, tag, text); });
}

void on_inline_cycle_instruction(App& app) {
  InlineSession& session = app.inline_session;
  if (!session.inline_state_is_active() || session.ending.load()) return;
  const std::optional<std::string> original = session.get_original_text();
  if (!original) return;
  session.store_instruction(settings::next_instruction(app.settings.get_instructions(), session.get_instruction()));
  // The new tag first: whatever the earlier stream still sends is dropped
  // from here on, so the page clears its text after the last stale piece.
  const std::uint64_t tag = session.begin_transformation();
  change_state(app, InlineState::Loading);
  session.store_translation("");
  emit_if_current(app, tag, kInstructionEvent, inline_instruction_json(session, true));
  spawn_background([&app, tag, text = *original] { run_retranslate_worker(app, tag, text); });
}

nlohmann::json inline_instruction_json(const InlineSession& session, bool restarted) {
  const std::optional<settings::Instruction> instruction = session.get_instruction();
  return {{"name", instruction ? nlohmann::json(instruction->name) : nlohmann::json(nullptr)},
          {"restarted", restarted}};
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
