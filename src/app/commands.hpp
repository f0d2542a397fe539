#pragma once
// The command surface: pages (and velto-cli) call native commands by exact
// name with a JSON object of named arguments and get a JSON result or an
// error text. One CommandRegistry holds every command; its dispatch() is the
// shell's command handler.
//
// Registering a command (each module registers its own, from a function such
// as `void register_settings_commands(CommandRegistry&)`), by its name from
// velto/names.hpp (made from config/names.json, which the pages read too):
//
//   registry.add_sync(command::set_target_language,
//                     params(arg<std::string>("language")),
//                     [](const CommandCall& call, std::string language) {
//                       return call.app.settings.set_target_language(language);
//                     });
//
//   registry.add_async(command::oauth_await_callback,
//                      params(arg<std::uint16_t>("port")),
//                      [waits](const CommandCall&, std::uint16_t port) {
//                        return waits->wait(port);
//                      });
//
//   registry.add_sync(command::hide_onboarding_preview, params(),
//                     [](const CommandCall& call) { ...; });  // no arguments
//
// Arguments are decoded by key before the behaviour runs, on the calling
// thread. Supported types: std::string, bool, double (any JSON number), any
// integer type (a JSON integer within the type's range; 53000.5 or 70000 for
// std::uint16_t fail), and Json (any value, unchecked). arg<T>(key): the key
// must be present and not null. optional_arg<T>(key): the handler receives
// std::optional<T>; a missing key and null both give nullopt. A missing
// required key, a wrong type or an out-of-range number answers an error text
// naming the command and the key, and the behaviour is not run.
//
// The handler receives the CommandCall (the application handle and the label
// of the window whose page called) and the decoded values in order. It may
// return: void or std::expected<void, std::string> (answered as null), any
// value convertible to Json, or std::expected<T, std::string>. Error texts are
// passed through unchanged. Objects are encoded with their keys in
// alphabetical order (Json keeps object members sorted).
//
// add_sync: runs to completion on the thread that dispatched the call (the
// main thread in the program) before the answer. add_async: runs as a task on
// a thread of its own; dispatch() returns at once and the answer follows when
// the task ends.
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app.hpp"
#include "base/shell.hpp"
#include "app/task_runner.hpp"

namespace velto {

using CommandResult = std::expected<Json, std::string>;

struct CommandCall {
  App& app;
  std::string window_label;  // the window whose page made the call
};

enum class CommandRuns : std::uint8_t { Sync, Async };

// The shell's own error for a name no module registered.
std::string unknown_command_error(std::string_view command);

namespace command_args {

template <typename T>
struct Required {
  using Value = T;
  std::string_view key;
};
template <typename T>
struct Optional {
  using Value = std::optional<T>;
  std::string_view key;
};

std::string missing_key_error(std::string_view command, std::string_view key);
std::string wrong_type_error(std::string_view command, std::string_view key, std::string_view expected);
std::string out_of_range_error(std::string_view command, std::string_view key, std::string_view min,
                               std::string_view max);

// Decodes one present, non-null value as T.
template <typename T>
std::expected<T, std::string> decode_value(std::string_view command, std::string_view key, const Json& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return std::unexpected(wrong_type_error(command, key, "a string"));
    return value.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return std::unexpected(wrong_type_error(command, key, "true or false"));
    return value.get<bool>();
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!value.is_number()) return std::unexpected(wrong_type_error(command, key, "a number"));
    return static_cast<T>(value.get<double>());
  } else if constexpr (std::is_integral_v<T>) {
    constexpr auto min = std::numeric_limits<T>::min();
    constexpr auto max = std::numeric_limits<T>::max();
    const auto out_of_range = [&] {
      return std::unexpected(out_of_range_error(command, key, std::to_string(min), std::to_string(max)));
    };
    if (value.is_number_unsigned() || value.is_number_integer()) {
      // Compare in the wide types: a negative number only fits a signed T.
      // An unsigned JSON number above the int64 range is never negative,
      // though its bits read as int64 are.
      if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) {
        const auto number = value.get<std::int64_t>();
        if (!std::is_signed_v<T> || number < static_cast<std::int64_t>(min)) return out_of_range();
        return static_cast<T>(number);
      }
      const auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(max)) return out_of_range();
      return static_cast<T>(number);
    }
    if (value.is_number_float()) return out_of_range();
    return std::unexpected(wrong_type_error(command, key, "an integer"));
  } else {
    static_assert(sizeof(T) == 0, "unsupported argument type");
  }
}

template <typename T>
std::expected<T, std::string> decode(std::string_view command, const Json& args, const Required<T>& param) {
  const auto it = args.find(param.key);
  if (it == args.end() || it->is_null()) return std::unexpected(missing_key_error(command, param.key));
  return decode_value<T>(command, param.key, *it);
}

template <typename T>
std::expected<std::optional<T>, std::string> decode(std::string_view command, const Json& args,
                                                    const Optional<T>& param) {
  const auto it = args.find(param.key);
  if (it == args.end() || it->is_null()) return std::optional<T>{};
  auto value = decode_value<T>(command, param.key, *it);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>(std::move(*value));
}

template <typename R>
CommandResult to_result(R&& value) {
  using Plain = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<Plain, CommandResult>) {
    return std::forward<R>(value);
  } else if constexpr (std::is_same_v<Plain, std::expected<void, std::string>>) {
    if (!value) return std::unexpected(value.error());
    return Json(nullptr);
  } else if constexpr (requires {
                         typename Plain::error_type;
                         typename Plain::value_type;
                       }) {
    static_assert(std::is_same_v<typename Plain::error_type, std::string>, "errors are texts");
    if (!value) return std::unexpected(value.error());
    return Json(*std::forward<R>(value));
  } else {
    return Json(std::forward<R>(value));
  }
}

// Decodes every parameter (stopping at the first error) and binds the handler
// to the values.
template <typename Handler, typename... Params>
std::expected<std::function<CommandResult()>, std::string> bind(std::string_view command, const Json& args,
                                                                const CommandCall& call, const Handler& handler,
                                                                const std::tuple<Params...>& params) {
  std::optional<std::string> error;
  auto decode_or_record = [&](const auto& param) {
    using Value = typename std::remove_cvref_t<decltype(param)>::Value;
    if (error) return Value{};
    auto decoded = decode(command, args, param);
    if (!decoded) {
      error = std::move(decoded.error());
      return Value{};
    }
    return std::move(*decoded);
  };
  // Braced initialisation evaluates left to right, so the first bad key wins.
  auto values = std::apply(
      [&](const auto&... each) { return std::tuple<typename Params::Value...>{decode_or_record(each)...}; }, params);
  if (error) return std::unexpected(std::move(*error));
  return std::function<CommandResult()>([call, handler, values = std::move(values)]() mutable -> CommandResult {
    return std::apply(
        [&](auto&... each) -> CommandResult {
          using R = std::invoke_result_t<const Handler&, const CommandCall&, decltype(each)...>;
          if constexpr (std::is_void_v<R>) {
            handler(call, each...);
            return Json(nullptr);
          } else {
            return to_result(handler(call, each...));
          }
        },
        values);
  });
}

}  // namespace command_args

template <typename T>
command_args::Required<T> arg(std::string_view key) {
  return {key};
}
template <typename T>
command_args::Optional<T> optional_arg(std::string_view key) {
  return {key};
}
template <typename... Params>
std::tuple<Params...> params(Params... each) {
  return {each...};
}

class CommandRegistry {
 public:
  // The bound call: decodes the arguments and gives the job, or the argument error.
  using Binder = std::function<std::expected<std::function<CommandResult()>, std::string>(const CommandCall& call,
                                                                                          const Json& args)>;

  // `app` is handed to every command; `tasks` runs the async ones.
  CommandRegistry(App& app, TaskRunner& tasks) : app_(app), tasks_(tasks) {}

  template <typename Handler, typename... Params>
  void add_sync(std::string name, std::tuple<Params...> params, Handler handler) {
    add(std::move(name), CommandRuns::Sync, std::move(params), std::move(handler));
  }
  template <typename Handler, typename... Params>
  void add_async(std::string name, std::tuple<Params...> params, Handler handler) {
    add(std::move(name), CommandRuns::Async, std::move(params), std::move(handler));
  }
  template <typename Handler, typename... Params>
  void add(std::string name, CommandRuns runs, std::tuple<Params...> params, Handler handler) {
    // Keys are string_views: keep them alive for as long as the command.
    Binder binder = [name, params = std::move(params), handler = std::move(handler)](const CommandCall& call,
                                                                                     const Json& args) {
      return command_args::bind(name, args, call, handler, params);
    };
    add_bound(std::move(name), runs, std::move(binder));
  }
  void add_bound(std::string name, CommandRuns runs, Binder binder);

  bool contains(std::string_view name) const;
  std::vector<std::string> names() const;

  // Answers one call through `reply`, exactly once: at once for unknown names,
  // argument errors and sync commands; from the task's thread for async ones.
  // A non-object `args` (other than null, read as {}) is an argument error.
  void dispatch(const std::string& window_label, const std::string& command, const Json& args, CommandReply reply);

  // The shell's command handler, bound to this registry.
  CommandHandler handler();

 private:
  struct Entry {
    CommandRuns runs;
    Binder binder;
  };
  App& app_;
  TaskRunner& tasks_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> commands_;
};

}  // namespace velto
