#pragma once
// The conductor of inline mode: the handlers of the inline events and the
// worker threads they start (capture, stream, confirm, cancel, retranslate,
// restore). Handlers return at once; each worker runs one step of a
// transformation on a thread of its own.
#include <expected>
#include <functional>
#include <string>

#include "base/desktop.hpp"
#include "inline_mode/state.hpp"

namespace velto {

struct App;

inline constexpr const char* kSignInMessage = "Sign in to use Velto";
// Shown when the capture could read nothing in the focused application.
inline constexpr const char* kNothingToReadMessage = "Nothing could be read here: select the text, then double-tap Alt";
// Logged when the window the text was typed in closed before Return: nothing is pasted.
inline constexpr const char* kTypedInAppGone =
    "The window the text was typed in is gone: nothing was pasted, the clipboard is left as it was";

// Logged when a write through accessibility left the element changed or in
// doubt: nothing is pasted on top.
inline constexpr const char* kAccessibleWriteUnsafe = "The answer was not written and nothing was pasted";

// Logged when the line changed between the capture and Return: it is left
// as it is and the panel offers the new line's transformation or the answer.
inline constexpr const char* kLineChangedLog = "The line changed since it was read: it was left as it is";

// The transformer that streams through the service client with the app's
// settings, token and service configuration (the session's default).
InlineTransformer service_transformer(App& app);

// "trigger-inline-mode": records the frontmost application and the mouse,
// then starts the trigger worker, or the sign-in worker for a signed-out user
// after onboarding. Nothing more in an application whose rule ignores the
// double tap (settings/app_rules.hpp); elsewhere its rule's mode, target
// language and instruction are the transformation's.
void on_trigger_inline_mode(App& app);
// "inline-first-tap": tells the key listener, from a worker, whether the
// application in front has the double tap ignored.
void on_inline_first_tap(App& app);
// "inline-pointer-pressed" and "inline-pointer-moved": the tap told a click
// or a motion while the panel is up without its place (the devices of
// /dev/input). A worker asks the desktop where the pointer is, never the
// tap's thread; only a pointer the desktop knows counts (a click the
// desktop cannot place is never one off the card), and a click it places
// off the card cancels as a click the tap placed there would.
void on_inline_pointer_pressed(App& app);
void on_inline_pointer_moved(App& app);
// "inline-second-tap": the second Alt tap was released and the double-tap
// decision is still open. When the line can be read through accessibility
// (no side effect), reads it, starts its transformation and shows the card
// at once, without waiting for the decision (which then keeps it). Where
// the card cannot show yet, the trigger takes the stream over if the
// decision falls for inline mode. The keystroke capture waits for the
// decision: its keys would be seen.
// Reads nothing in an application whose rule ignores the double tap.
void on_inline_second_tap(App& app);
// The taps became the popup: drops the stream the second tap started, and
// takes its card away when it shows (no key sent, the text as it was).
void drop_early_start(App& app);
// "inline-preview-confirm": only in PREVIEW. While the panel offers what to
// do about a line that changed, captures and transforms the new line.
void on_inline_preview_confirm(App& app);
// "inline-copy-answer": only while the panel offers what to do about a line
// that changed; puts the answer on the clipboard and leaves it there.
void on_inline_copy_answer(App& app);
// "inline-preview-cancel": only while a preview is up (LOADING or PREVIEW).
void on_inline_preview_cancel(App& app);
// "inline-retranslate": in LOADING or PREVIEW with a captured text; the
// settings' mode and language hold from then on, not the application's rule.
void on_inline_retranslate(App& app);
// "inline-cycle-instruction" (Tab on the panel): in LOADING or PREVIEW with a
// captured text, moves to the next instruction (settings/instructions.hpp),
// tells the page ("inline-instruction-changed") and asks again, dropping what
// the earlier request still sends, as a retranslation does.
void on_inline_cycle_instruction(App& app);
// The page's view of the transformation's instruction: {"name": the name or
// null, "restarted": whether the answer so far is dropped}.
nlohmann::json inline_instruction_json(const InlineSession& session, bool restarted);
// "trigger-inline-restore".
void on_trigger_inline_restore(App& app);

// Puts the captured text back over the text from the caret to the text start.
std::expected<void, std::string> restore_original(App& app);

// The workers' bodies, run on the calling thread.
void run_trigger_worker(App& app, Point mouse);
void run_sign_in_worker(App& app, Point mouse);

}  // namespace velto
