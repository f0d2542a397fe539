#include "platform/fake/fake_environment.hpp"

#include "desktop/focus.hpp"
#include "desktop/key_chords.hpp"
#include "desktop/keyboard.hpp"
#include "inline_mode/placement.hpp"
#include "inline_mode/state.hpp"
#include "keyboard_triggers/key_listener.hpp"
#include "keyboard_triggers/local_key_monitor.hpp"

namespace velto {

void EventLog::attach(EventBus& bus) {
  bus.set_observer([this](const std::string& event, const Json& payload) {
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{event, payload});
    changed_.notify_all();
  });
}

std::vector<EventLog::Entry> EventLog::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> EventLog::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const Entry& entry : entries_) names.push_back(entry.event);
  return names;
}

int EventLog::count(const std::string& event) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const Entry& entry : entries_) n += entry.event == event ? 1 : 0;
  return n;
}

std::vector<Json> EventLog::payloads(const std::string& event) const {
  std::lock_guard lock(mutex_);
  std::vector<Json> payloads;
  for (const Entry& entry : entries_) {
    if (entry.event == event) payloads.push_back(entry.payload);
  }
  return payloads;
}

bool EventLog::wait_for(const std::string& event, int times, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    int n = 0;
    for (const Entry& entry : entries_) n += entry.event == event ? 1 : 0;
    return n >= times;
  });
}

void EventLog::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace velto
