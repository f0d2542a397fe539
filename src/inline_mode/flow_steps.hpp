// The steps the inline flow's files share: flow.cpp (the trigger and the
// transformation) and endings.cpp (confirm, cancel, copy, restore). Internal
// to inline_mode; the handlers the program registers are in flow.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/app.hpp"
#include "desktop/key_chords.hpp"
#include "settings/app_rules.hpp"
#include "settings/instructions.hpp"

namespace velto {

void sleep_ms(App& app, int ms);

// A keystroke whose failure changes nothing the flow could act on.
void press(App& app, const Chord& chord);

void hide_panel(App& app);

// What the service is asked for `text` with the current settings and the
// instruction chosen for it; the application's rule, where it has one, gives
// the mode and target language it names.
TransformRequest transform_request(App& app, const std::string& text,
                                   const std::optional<settings::Instruction>& instruction,
                                   const std::optional<settings::AppRule>& rule);

// Shows the panel of transformation `tag` (LOADING) with `event` in place of an answer.
void show_notice_for(App& app, std::uint64_t tag, Point mouse, const std::string& event, const Json& payload);

// Where the panel goes when the caret cannot be found.
Point mouse_or_default(App& app);

// Takes the panel away as Escape would (endings.cpp), unless an ending runs.
void start_cancel_ending(App& app);

}  // namespace velto
