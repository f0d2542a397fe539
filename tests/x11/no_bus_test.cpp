// Without any accessibility bus (run with a session bus address that leads
// nowhere): every query fails quickly with a clear error and nothing aborts.
#include <gtest/gtest.h>

#include "desktop/permissions.hpp"
#include "platform/linux/x11/desktop.hpp"

using namespace velto;

TEST(NoAccessibilityBus, QueriesFailAndTrustIsRefused) {
  X11DesktopOptions options;
  auto desktop = make_x11_desktop(options);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 2; ++i) {  // a second try must not abort inside the library
    auto focused = desktop->accessible_text().focused_element();
    ASSERT_FALSE(focused.has_value());
    EXPECT_EQ(focused.error().code, AxError::kApiDisabled);
  }
  EXPECT_FALSE(accessibility_trusted(*desktop));
  // What is missing is the bus; keystrokes and input watching are there.
  AccessibilityStatus status = accessibility_status(*desktop);
  EXPECT_FALSE(status.bus_reachable);
  EXPECT_FALSE(status.bus_enabled);
  EXPECT_TRUE(status.keys_injectable);
  EXPECT_TRUE(status.input_watchable);
  desktop->accessibility().request();  // logs, does not hang
  EXPECT_FALSE(accessibility_status(*desktop).bus_enabled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The rest of the desktop works without it.
  EXPECT_TRUE(desktop->screens().mouse_location().has_value());
  EXPECT_FALSE(desktop->screens().screens().empty());
}
