#pragma once
// Remembers the application the user was working in before the program took
// over, and brings it back before a paste.
#include <mutex>
#include <optional>
#include <string>

#include "base/windows.hpp"

namespace velto {

// Identities that are the program itself and never recorded.
bool is_own_application(const AppIdentity& app);

class FocusMemory {
 public:
  // Records the frontmost application, unless there is none, it has no
  // identity, or it is the program itself.
  void store_focused_app(Windows& windows);
  // Activates the recorded application, if any; returns once it was handled.
  void restore_focused_app(Windows& windows) const;
  std::optional<AppIdentity> recorded_focused_app() const;
  // Forgets the recorded application.
  void forget_focused_app();

 private:
  // Triggers record it on the listener's thread; workers read it.
  mutable std::mutex mutex_;
  std::optional<AppIdentity> PREVIOUS_APP_BUNDLE;
};

}  // namespace velto
