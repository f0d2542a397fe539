#include "app/command_line.hpp"

#include "base/concat.hpp"
#include "velto/names.hpp"

namespace velto {
namespace {

struct InstanceOption {
  std::string_view flag;
  const char* event;
};
// Flags that hand one request to the running instance: the event its key
// listener would fire for the same request.
constexpr InstanceOption kInstanceOptions[] = {
    {"--inline", event::trigger_inline_mode},
    {"--popup", event::trigger_popup_mode},
    {"--settings", event::show_magic_bar_window},
};

}  // namespace

const std::string_view kCommandLineUsage =
    "Usage: velto [--dev] [com.tryvelto.velto://...]\n"
    "       velto --inline | --popup | --settings\n"
    "  --dev     load the pages from the development server (http://localhost:1420, `npm run dev` in ui/)\n"
    "  --inline  the running Velto transforms the line being typed (as a double tap of Alt does);\n"
    "            bind a desktop shortcut to it where Velto cannot see the keys (Wayland)\n"
    "  --popup   the running Velto opens its popup (as a triple tap of Alt does)\n"
    "  --settings  the running Velto shows its settings window (where no tray shows its menu)\n";

std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string_view> args) {
  CommandLine line;
  std::string_view instance_flag;
  for (const std::string_view arg : args) {
    if (arg == "--help" || arg == "-h") {
      line.help = true;
      continue;
    }
    if (arg == "--dev") {
      line.dev = true;
      continue;
    }
    const InstanceOption* instance = nullptr;
    for (const InstanceOption& option : kInstanceOptions)
      if (arg == option.flag) instance = &option;
    if (instance) {
      if (!instance_flag.empty() && instance_flag != instance->flag)
        return std::unexpected(concat(instance_flag, " and ", arg, " cannot be combined"));
      instance_flag = instance->flag;
      line.instance_message = instance->event;
      continue;
    }
    if (arg.starts_with("-")) return std::unexpected(concat("unknown option ", arg));
    line.arguments.emplace_back(arg);
  }
  // A request for the running instance starts nothing here: options of a
  // start beside it would be silently ignored.
  if (line.instance_message && (line.dev || !line.arguments.empty()))
    return std::unexpected(concat(instance_flag, " takes no other argument"));
  return line;
}

}  // namespace velto
