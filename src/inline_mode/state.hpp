#pragma once
// One inline session: the state machine, the context of the current
// transformation, the panel's geometry and the guards of the workers. The
// program owns one and `App` hands it on; threads coordinate through
// INLINE_STATE and the context; every change of state goes through
// change_state, which logs it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <memory>
#include <string>

#include "inline_mode/accessible_line.hpp"
#include "inline_mode/placement.hpp"
#include "keyboard_triggers/panel_view.hpp"
#include "nlohmann/json.hpp"
#include "settings/history.hpp"
#include "settings/settings.hpp"

namespace velto {

struct App;
class Desktop;
class EventBus;
struct EarlyStart;

// "IDLE", "LOADING", "PREVIEW", or "UNKNOWN" for any other code.
const char* state_name(std::uint8_t code);

// What one inline transformation asks of the service, read from the
// settings when the stream starts.
struct TransformRequest {
  std::string text;
  std::string target_language;
  std::string action_mode;  // "translate", "rewrite" or "both"
  std::string rewrite_style;
  std::string instruction;  // the chosen instruction's text; empty: none
};
// Streams the transformation: each piece goes to `on_piece` as it arrives;
// the whole result (trimmed) or the error text at the end.
using InlineTransformer = std::function<std::expected<std::string, std::string>(
    const TransformRequest& request, const std::function<void(const std::string& piece)>& on_piece)>;

// The session is the key listeners' view of the panel.
class InlineSession final : public PanelView {
 public:
  std::atomic<std::uint8_t> INLINE_STATE{0};
  // The current text came from the accessibility fallback (most likely a terminal).
  std::atomic<bool> CAPTURED_VIA_AX{false};
  // The current text is what the user selected in a terminal (its primary
  // selection): nothing of it can be edited in place.
  std::atomic<bool> CAPTURED_FROM_SELECTION{false};
  // The panel's settings section is open for this transformation.
  std::atomic<bool> SETTINGS_EXPANDED{false};
  // The panel says the line changed between the capture and Return and
  // offers to transform the new line (Return) or copy the answer; the answer
  // is the stored translation, nothing else of the old capture is kept.
  std::atomic<bool> LINE_CHANGED_OFFER{false};
  // Where the panel and its card are.
  PanelLayout panel;
  // A trigger worker is capturing (before LOADING): a second trigger would
  // fight over the clipboard and save the marker as the user's clipboard.
  std::atomic<bool> capturing{false};
  // A confirm, cancel or restore worker is ending the transformation: a
  // second one would paste twice or move the user's caret.
  std::atomic<bool> ending{false};

  InlineState inline_state() const override;
  bool inline_state_is_active() const;  // LOADING or PREVIEW
  bool is_point_in_card(double x, double y) const override { return panel.is_point_in_preview_window(x, y); }
  std::atomic<bool>& mouse_inside_card() override { return panel.MOUSE_INSIDE_CARD; }

  void store_original_text(const std::string& text);
  std::optional<std::string> get_original_text() const;  // none when empty
  void store_translation(const std::string& text);
  std::optional<std::string> get_translation() const;  // none when empty
  // The line came through accessibility: the confirm writes it back there.
  void store_accessible_line(std::optional<AccessibleLine> line);  // nullopt: forgets it
  std::optional<AccessibleLine> get_accessible_line() const;
  // The instruction the transformation follows (none: plain), chosen when it
  // starts and changed by Tab on the panel.
  void store_instruction(std::optional<settings::Instruction> instruction);
  std::optional<settings::Instruction> get_instruction() const;
  // The rule of the application the transformation started in: its mode and
  // target language stand in for the settings' until the panel changes one.
  void store_app_rule(std::optional<settings::AppRule> rule);  // nullopt: the settings' alone
  std::optional<settings::AppRule> get_app_rule() const;
  // While the panel offers the answer of a line that changed: what the
  // history keeps when the user copies it (the capture's text, gone from
  // the context by then, with its application and mode).
  void store_offered_entry(std::optional<settings::HistoryEntry> entry);
  std::optional<settings::HistoryEntry> get_offered_entry() const;
  // Ends a transformation: both texts, the accessible line, the instruction and application rule, the offered entry,
  // SETTINGS_EXPANDED,
  // LINE_CHANGED_OFFER, CAPTURED_VIA_AX, CAPTURED_FROM_SELECTION and the panel anchor. The state
  // and the card rectangle are left to the flows.
  void clear_context();

  // Every transformation carries a tag; only the current one may send pieces
  // to the panel or store its result. Starting a new transformation or ending
  // the current one (cancel, confirm, restore) retires the old tag, so a
  // stream that finishes late can never reach a newer panel.
  std::uint64_t begin_transformation();
  void retire_transformation();
  bool is_current_transformation(std::uint64_t tag) const;
  // Runs `job` only while the tag is current, holding the gate so that the
  // tag cannot change meanwhile; answers whether it ran.
  template <typename Job>
  bool while_current(std::uint64_t tag, Job&& job) {
    std::lock_guard lock(gate_);
    if (current_tag_ != tag) return false;
    job();
    return true;
  }

  // The transformation the second tap started before the double-tap
  // decision (inline_mode/early_stream.hpp). The second tap announces it
  // before its worker reads the line; the worker settles it (null: nothing
  // started) and gets back the one it replaces; the trigger takes it,
  // waiting at most `bound` (real time) for an announced one to settle.
  void announce_early_start();
  std::shared_ptr<EarlyStart> settle_early_start(std::shared_ptr<EarlyStart> early);
  std::shared_ptr<EarlyStart> take_early_start(std::chrono::milliseconds bound);

  // The early card: where the second tap read the line through
  // accessibility, the card shows at once instead of after the double-tap
  // decision. The second tap opens the decision; the second tap's worker
  // shows the card only while it is open (`show` runs under the decision's
  // lock and answers whether it showed it); the first to close the decision
  // (the trigger of the double tap, the popup of a third tap, an ending)
  // learns whether the card is up and gets its early start.
  void open_early_card_decision();
  bool show_early_card(std::shared_ptr<EarlyStart> early, const std::function<bool()>& show);
  std::shared_ptr<EarlyStart> close_early_card_decision();  // null: no early card is up

  // The inline workers stream through the service client; tests and other
  // hosts may put another transformer in its place (empty: the service).
  void set_transformer(InlineTransformer transformer);
  InlineTransformer transformer() const;

 private:
  struct InlineContext {
    std::string original_text;
    std::string translation;
    std::optional<AccessibleLine> accessible_line;
    std::optional<settings::Instruction> instruction;
    std::optional<settings::AppRule> app_rule;
    std::optional<settings::HistoryEntry> offered_entry;
  };
  mutable std::mutex context_mutex_;
  InlineContext INLINE_CONTEXT;
  mutable std::mutex gate_;
  std::uint64_t current_tag_ = 0;
  std::mutex early_mutex_;
  std::condition_variable early_settled_;
  bool early_announced_ = false;
  std::shared_ptr<EarlyStart> early_start_;
  enum class EarlyCard : std::uint8_t { Closed, Open, Shown };
  std::mutex early_card_mutex_;
  EarlyCard early_card_ = EarlyCard::Closed;
  std::shared_ptr<EarlyStart> early_card_start_;
  mutable std::mutex transformer_mutex_;
  InlineTransformer transformer_;
};

// Exchanges the state and prints "[InlineMode] State: {old} → {new}" when it
// changed. Leaving or entering IDLE also tells the desktop whether keys may
// be swallowed now. Returns the previous state code.
std::uint8_t change_state(App& app, InlineState next);

// Emits the event only while the tag is current.
bool emit_if_current(App& app, std::uint64_t tag, const std::string& event, const nlohmann::json& payload);
// While the tag is current and the state is LOADING: runs `finish` (which
// stores the result or reports the error) and changes the state to PREVIEW.
// Returns false when the result was dropped.
bool finish_if_current(App& app, std::uint64_t tag, const std::function<void()>& finish);

}  // namespace velto
