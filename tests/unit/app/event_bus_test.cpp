/*
 * Tests how one event bus joins native listeners, an observer and the pages of a headless shell.
 * An event emitted natively goes to the listeners of its name and to the pages; one sent by a page
 * through the shell takes the same way. Listeners may change the bus while it delivers.
 */
#include "base/event_bus.hpp"

#include <gtest/gtest.h>

#include "platform/fake/headless_shell.hpp"

namespace velto {
namespace {

TEST(EventBus, NativeEmitReachesListenersOfThatNameAndEveryPage) {
  HeadlessShell shell;
  EventBus bus;
  bus.attach_shell(&shell);
  std::vector<Json> heard, other;
  bus.listen("trigger-inline-mode", [&](const Json& p) { heard.push_back(p); });
  bus.listen("inline-retranslate", [&](const Json& p) { other.push_back(p); });
  std::vector<std::string> observed;
  bus.set_observer([&](const std::string& e, const Json&) { observed.push_back(e); });

  bus.emit("trigger-inline-mode");
  bus.emit("translation-chunk", "Hel");

  // An emit without a payload arrives as JSON null.
  EXPECT_EQ(heard, std::vector<Json>{Json(nullptr)});
  EXPECT_TRUE(other.empty());
  ASSERT_EQ(shell.page_events().size(), 2u);
  EXPECT_EQ(shell.page_events()[1].event, "translation-chunk");
  EXPECT_EQ(shell.page_events()[1].payload, "Hel");
  EXPECT_EQ(observed, (std::vector<std::string>{"trigger-inline-mode", "translation-chunk"}));
}

TEST(EventBus, PageEventReachesNativeListenersAndEveryPage) {
  HeadlessShell shell;
  EventBus bus;
  bus.attach_shell(&shell);
  int heard = 0;
  bus.listen("inline-preview-confirm", [&](const Json&) { ++heard; });
  // No command handler is set here, so shell:emit is answered without a command registry.
  ASSERT_TRUE(shell.invoke("inline-preview", "shell:emit", {{"event", "inline-preview-confirm"}}).has_value());
  EXPECT_EQ(heard, 1);
  ASSERT_EQ(shell.page_events().size(), 1u);
  EXPECT_EQ(shell.page_events()[0].event, "inline-preview-confirm");
}

TEST(EventBus, ListenersMayEmitAndUnlistenWhileHandling) {
  EventBus bus;
  std::vector<std::string> order;
  // Declared ahead of listen because the listener reads its own id by reference when it runs,
  // after listen has returned it.
  EventBus::ListenerId first = 0;
  first = bus.listen("trigger-popup-mode", [&](const Json&) {
    order.push_back("popup");
    bus.unlisten(first);
    bus.emit("show-magic-bar-window");
  });
  bus.listen("show-magic-bar-window", [&](const Json&) { order.push_back("show"); });
  bus.emit("trigger-popup-mode");
  // Nobody listens to this name by now, so the order gains nothing.
  bus.emit("trigger-popup-mode");
  EXPECT_EQ(order, (std::vector<std::string>{"popup", "show"}));
}

}  // namespace
}  // namespace velto
