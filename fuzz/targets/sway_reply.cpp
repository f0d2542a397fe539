// Sway's IPC replies as the program reads them: a layout tree (the focused
// view and its place), a list of outputs, the outcome of a command. The
// compositor is another process, and its replies outside input.
// Input: one reply's JSON payload, read by each of the three readers.
// Checks: every failure is said in sway's name; a focused view read from a
// tree is one of its nodes (its container id appears in the text); outputs
// come in no greater number than the reply's objects could hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/linux/sway/ipc.hpp"
#include "support/checks.hpp"

using velto::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto focused = velto::sway::focused_window_in_tree(text)) {
    if (*focused) {
      check(text.find(std::to_string((*focused)->con_id)) != std::string_view::npos,
            "a focused view whose id is not in the tree");
    }
  } else {
    check(focused.error().starts_with("sway's layout tree"), "a layout tree error not said in sway's name");
  }

  if (const auto outputs = velto::sway::outputs_in_reply(text)) {
    check(outputs->size() <= size / 2, "more outputs than the reply could hold");
  } else {
    check(outputs.error().starts_with("sway's list of outputs"), "an output list error not said in sway's name");
  }

  if (const auto outcome = velto::sway::command_outcome(text); !outcome) {
    check(outcome.error().starts_with("sway"), "a command error not said in sway's name");
  }
  return 0;
}
