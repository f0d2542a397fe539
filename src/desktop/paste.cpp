/*
 * Borrows the clipboard or the primary selection for a single paste chord. Both functions save
 * first, then write, then press the chord, and leave the delayed restore to a background thread so
 * that the caller does not wait for it. A failure carries the step it happened in.
 */
#include "desktop/paste.hpp"

#include "base/app.hpp"
#include "base/background.hpp"
#include "desktop/clipboard.hpp"
#include "desktop/keyboard.hpp"

namespace velto {

std::expected<void, PasteFailure> paste_via_clipboard(App& app, const std::string& text, const Chord& paste_chord,
                                                      const PasteSteps& steps) {
  using Step = PasteFailure::Step;
  Selections& selections = app.desktop.selections();
  Clock& clock = app.clock;
  // Saved ahead of the caller's first step, so that whatever that step does to the clipboard is
  // undone too.
  const SavedClipboard saved = save_clipboard(selections);
  // The result of the restore is dropped so that the caller sees the error of the step that
  // failed.
  const auto fail = [&](Step step, std::string error) {
    (void)restore_clipboard(selections, saved);
    return std::unexpected(PasteFailure{step, std::move(error)});
  };
  if (steps.before_write) {
    if (auto done = steps.before_write(); !done) return fail(Step::BeforeWrite, done.error());
  }
  if (auto written = set_clipboard_text(selections, text); !written) return fail(Step::Write, written.error());
  if (steps.before_paste) {
    if (auto done = steps.before_paste(); !done) return fail(Step::BeforePaste, done.error());
  }
  if (auto pasted = simulate_chord(app, paste_chord); !pasted) return fail(Step::Paste, pasted.error());
  restore_clipboard_later(selections, clock, saved, kClipboardRestoreDelay);
  return {};
}

std::expected<void, PasteFailure> paste_via_primary_selection(App& app, const std::string& text,
                                                              const Chord& paste_chord) {
  using Step = PasteFailure::Step;
  Selections& selections = app.desktop.selections();
  Clock& clock = app.clock;
  const std::optional<std::string> saved = selections.read_primary_text();
  if (auto written = selections.write_primary_text(text); !written) {
    return std::unexpected(PasteFailure{Step::Write, written.error()});
  }
  // The saved text is captured by value because the task outlives this call; the selections and
  // the clock are references and must outlive the task. It dereferences the saved text, so it may
  // run only when there is one.
  const auto give_back = [&selections, &clock, saved] {
    clock.sleep_for(kClipboardRestoreDelay);
    (void)selections.write_primary_text(*saved);
  };
  if (auto pasted = simulate_chord(app, paste_chord); !pasted) {
    if (saved) (void)selections.write_primary_text(*saved);
    return std::unexpected(PasteFailure{Step::Paste, pasted.error()});
  }
  if (saved) spawn_background(give_back);
  return {};
}

}  // namespace velto
