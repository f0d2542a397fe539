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

const std::string kChunkEvent = event::inline_translation_chunk;
const std::string kCompleteEvent = event::inline_translation_complete;
const std::string kErrorEvent = event::inline_preview_error;
const std::string kInstructionEvent = event::inline_instruction_changed;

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

void show_notice(App& app, Point mouse, const std::string& event, const Json& payload) {
  InlineSession& session = app.inline_session;
  const std::uint64_t tag = session.begin_transformation();
  change_state(app, InlineState::Loading);
  session.capturing.store(false);
  show_notice_for(app, tag, mouse, event, payload);
}

// Shows the panel with one line for the user in place of a transformation.
void show_message(App& app, Point mouse, const std::string& message) { show_notice(app, mouse, kErrorEvent, message); }

void run_retranslate_worker(App& app, std::uint64_t tag, const std::string& text) {
  finish_stream(app, tag, stream_transformation(app, tag, text), "Retranslation failed");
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
    start_cancel_ending(app);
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
  if (!captured && captured.error() == kAppNotAnswering) {
    log_err("[InlineMode] Failed to capture text: " + captured.error());
    show_message(app, mouse, kAppNotAnswering);  // else the double tap would seem to do nothing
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

// The steps the endings share with the rest of the flow (flow_steps.hpp).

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

// Shows the panel of transformation `tag` (LOADING) with `event` in place of an answer.
void show_notice_for(App& app, std::uint64_t tag, Point mouse, const std::string& event, const Json& payload) {
  show_panel_at_caret(app, tag, mouse);
  sleep_ms(app, 200);  // so that the freshly shown panel is listening
  finish_if_current(app, tag, [&] { app.events.emit(event, payload); });
}

Point mouse_or_default(App& app) { return panel_hint_position(app.desktop.screens()); }

}  // namespace velto
