/*
 * Routes named events to native listeners, to the pages through the attached shell, and to one
 * observer. Both entry points end in deliver, whose flag decides whether the pages are reached.
 * One mutex guards the listeners, the shell pointer and the observer, and callbacks run after it
 * is released.
 */
#include "base/event_bus.hpp"

#include "base/shell.hpp"

namespace velto {

void EventBus::attach_shell(Shell* shell) {
  {
    std::lock_guard lock(mutex_);
    shell_ = shell;
  }
  if (shell != nullptr) {
    // The handler captures this bus by pointer, so the bus must outlive every call the shell makes
    // to it.
    shell->set_page_event_handler(
        [this](const std::string& event, const Json& payload) { deliver_from_page(event, payload); });
  }
}

EventBus::ListenerId EventBus::listen(const std::string& event, Listener listener) {
  std::lock_guard lock(mutex_);
  const ListenerId id = next_id_++;
  listeners_.push_back(Entry{id, event, std::move(listener)});
  return id;
}

void EventBus::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [id](const Entry& entry) { return entry.id == id; });
}

void EventBus::emit(const std::string& event, const Json& payload) { deliver(event, payload, true); }

void EventBus::deliver_from_page(const std::string& event, const Json& payload) { deliver(event, payload, false); }

void EventBus::deliver(const std::string& event, const Json& payload, bool to_pages) {
  // Copy what is needed and call out without the lock: a listener may emit or
  // listen itself.
  std::vector<Listener> matching;
  Shell* shell = nullptr;
  std::function<void(const std::string&, const Json&)> observer;
  {
    std::lock_guard lock(mutex_);
    for (const Entry& entry : listeners_) {
      if (entry.event == event) matching.push_back(entry.listener);
    }
    shell = shell_;
    observer = observer_;
  }
  // These are copies, so a listener removed after the snapshot can still get this event, and one
  // added meanwhile first hears the next.
  for (const Listener& listener : matching) listener(payload);
  if (to_pages && shell != nullptr) shell->emit_to_pages(event, payload);
  if (observer) observer(event, payload);
}

void EventBus::set_observer(std::function<void(const std::string& event, const Json& payload)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

}  // namespace velto
