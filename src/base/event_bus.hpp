#pragma once
// Named events with JSON payloads. Every event is broadcast: emit() reaches
// every native listener and, through the shell, every page; an event emitted
// by a page reaches the native listeners and every page as well. Native
// listeners run on the emitting thread.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto {

class Shell;
using Json = nlohmann::json;

class EventBus {
 public:
  using Listener = std::function<void(const Json& payload)>;
  using ListenerId = std::uint64_t;

  // Pages are reached through the shell once one is attached; attaching also
  // routes the events the pages emit to the native listeners.
  void attach_shell(Shell* shell);

  ListenerId listen(const std::string& event, Listener listener);
  void unlisten(ListenerId id);

  // From native code: native listeners, then every page.
  void emit(const std::string& event, const Json& payload = nullptr);
  // From a page: the shell has already delivered it to every page, so only
  // the native listeners (and the observer) get it here.
  void deliver_from_page(const std::string& event, const Json& payload);
  // Every event that passes through the bus, after delivery (velto-cli prints them).
  void set_observer(std::function<void(const std::string& event, const Json& payload)> observer);

 private:
  void deliver(const std::string& event, const Json& payload, bool to_pages);

  struct Entry {
    ListenerId id;
    std::string event;
    Listener listener;
  };
  std::mutex mutex_;
  std::vector<Entry> listeners_;
  ListenerId next_id_ = 1;
  Shell* shell_ = nullptr;
  std::function<void(const std::string&, const Json&)> observer_;
};

}  // namespace velto
