#pragma once
// The windows and screens of KWin (KDE Plasma), which Wayland tells a client
// nothing of, through KWin's scripting over D-Bus: each question loads a
// small script (org.kde.KWin /Scripting loadScript, then start), which reads
// KWin's workspace and reports back with callDBus to this process's own
// connection; then the script is unloaded. One report answers everything at
// once: the active window (its id, resource class, process, where its
// surface and frame are, whether it is an Xwayland window), the screens with
// their usable areas, and, for an activation, whether the window was found
// and made active. KWin 5 (activeClient, clientList, numScreens) and 6
// (activeWindow, windowList, screens) are both read.
//
// A report is taken only from the connection that owns org.kde.KWin and
// only with the token of the question asked, so a late report of an earlier
// question, or a call of another client, never passes for an answer. Every
// wait is bounded.
//
// A Wayland client is never told where the pointer is: mouse_location
// answers the fixed place base/screens.hpp describes, the bottom centre of
// the usable area of the screen that holds the active window.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/screens.hpp"
#include "base/windows.hpp"

namespace velto::kwin {

// A window as a script reports it.
struct Window {
  std::string id;              // KWin's internal id, "{8-4-4-4-12 hex}": what activation takes
  std::string resource_class;  // the Wayland app_id, or the X11 class of an Xwayland window
  std::int64_t pid = 0;        // 0: not told
  bool x11 = false;            // an Xwayland window
  // Where the window's surface lies on the screens: what the positions its
  // toolkit answers inside the window start from (its frame adds KWin's
  // title bar and borders; a client's own shadows are inside the surface).
  Rect surface;
  Rect frame;
  bool operator==(const Window&) const = default;
};

struct Report {
  std::optional<Window> active;        // none: no window is active
  std::vector<velto::Screen> screens;  // in KWin's order
  std::optional<bool> activated;       // for an activation: whether the window was found and asked to be active
};

// Whether a text is a KWin window id as scripts report it, the only text an
// activation puts in a script.
bool is_window_id(std::string_view text);

// The script for one question: reports to `service` (a unique bus name) at
// kReportPath, with `token`; activates the window of `activate` first when
// given (an id is_window_id accepts).
std::string script_source(std::string_view service, std::string_view token, const std::optional<std::string>& activate);

// A report's JSON, checked; an error names what is wrong.
std::expected<Report, std::string> parse_report(std::string_view json);

inline constexpr char kReportPath[] = "/com/tryvelto/velto/KWinWindows";
inline constexpr char kReportInterface[] = "com.tryvelto.velto.KWinWindows";

class WindowSystem final : public velto::Windows, public velto::Screens {
 public:
  struct Options {
    std::chrono::milliseconds report_bound{1000};     // one script's report
    std::chrono::milliseconds activation_bound{500};  // waiting for a window to be active
    // Where the scripts are written (KWin reads them by path); empty:
    // $XDG_RUNTIME_DIR, else /tmp.
    std::string script_folder;
  };
  // Connects to the session bus and asks KWin once; without an answer the
  // log says what is lost.
  explicit WindowSystem(Options options);
  ~WindowSystem() override;
  WindowSystem(const WindowSystem&) = delete;
  WindowSystem& operator=(const WindowSystem&) = delete;

  // Whether KWin's scripting answered at start.
  bool connected() const { return connected_; }

  // One report now (what the capabilities below are made of).
  std::expected<Report, std::string> ask(const std::optional<std::string>& activate = std::nullopt);

  std::optional<AppIdentity> frontmost_app() override;
  void activate_app(const AppIdentity& app) override;
  std::optional<WindowPlace> frontmost_window() override;

  std::expected<velto::Point, std::string> mouse_location() override;
  bool pointer_is_known() override { return false; }
  // KWin's screens, the one at the layout's origin first (the program's
  // coordinates start at the primary screen's corner); each visible frame is
  // the screen without what panels reserve.
  std::vector<velto::Screen> screens() override;

  struct Bus;

 private:
  Options options_;
  std::mutex mutex_;  // one question at a time
  std::unique_ptr<Bus> bus_;
  bool connected_ = false;
};

}  // namespace velto::kwin
