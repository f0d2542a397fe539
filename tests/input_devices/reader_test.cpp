// The reader and the desktop that runs it, on FIFOs in a scratch folder
// standing in for the device nodes of /dev/input: the test writes the
// kernel's binary events into them, creates and removes them while the
// reader runs, and answers the capability and key-state questions itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "event_streams.hpp"
#include "platform/fake/fake_desktop.hpp"
#include "platform/fake/manual_clock.hpp"
#include "platform/linux/input/evdev_reader.hpp"
#include "platform/linux/input/evdev_tap.hpp"

namespace velto::evdev {
namespace {

using namespace std::chrono_literals;
using testing::describe;

// A scratch folder of stand-in devices and what each one is.
class DeviceFolder {
 public:
  DeviceFolder() {
    char pattern[] = "/tmp/velto-input-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~DeviceFolder() {
    for (auto& [name, fd] : writers_) ::close(fd);
    std::filesystem::remove_all(path_);
  }
  const std::string& path() const { return path_; }

  // A node the reader may find; it holds `held` when asked.
  void add(const std::string& name, DeviceCapabilities capabilities, std::vector<std::uint16_t> held = {}) {
    {
      std::lock_guard lock(mutex_);
      kinds_[name] = capabilities;
      held_[name] = std::move(held);
    }
    ASSERT_EQ(::mkfifo((path_ + "/" + name).c_str(), 0600), 0) << std::strerror(errno);
    // Read-write: the FIFO has a writer from now on, so the reader never sees
    // its end before the test closes it.
    const int fd = ::open((path_ + "/" + name).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    writers_[name] = fd;
  }
  // Writes key or pointer events and the report's end.
  void send(const std::string& name, std::vector<input_event> events) {
    events.push_back({{}, EV_SYN, SYN_REPORT, 0});
    const auto size = static_cast<ssize_t>(events.size() * sizeof(input_event));
    ASSERT_EQ(::write(writers_.at(name), events.data(), static_cast<std::size_t>(size)), size);
  }
  // The device is unplugged: its node ends and goes away.
  void unplug(const std::string& name) {
    ::close(writers_.at(name));
    writers_.erase(name);
    ::unlink((path_ + "/" + name).c_str());
  }
  // Nodes the reader is refused (as without the input group).
  void refuse(const std::string& name) {
    std::lock_guard lock(mutex_);
    refused_.insert(name);
  }

  DeviceAccess access() {
    DeviceAccess access;
    access.folder = path_;
    access.open = [this](const std::string& path) {
      {
        std::lock_guard lock(mutex_);
        if (refused_.contains(std::filesystem::path(path).filename().string())) {
          errno = EACCES;
          return -1;
        }
      }
      return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    };
    access.capabilities = [this](int, const std::string& path) {
      std::lock_guard lock(mutex_);
      auto it = kinds_.find(std::filesystem::path(path).filename().string());
      return it == kinds_.end() ? DeviceCapabilities{} : it->second;
    };
    access.held_keys = [this](int fd) {
      char target[512] = {};
      const std::string link = "/proc/self/fd/" + std::to_string(fd);
      const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
      std::lock_guard lock(mutex_);
      if (length <= 0) return std::vector<std::uint16_t>{};
      return held_[std::filesystem::path(std::string(target, static_cast<std::size_t>(length))).filename().string()];
    };
    return access;
  }

 private:
  std::string path_;
  std::mutex mutex_;
  std::map<std::string, DeviceCapabilities> kinds_;
  std::map<std::string, std::vector<std::uint16_t>> held_;
  std::set<std::string> refused_;
  std::map<std::string, int> writers_;
};

constexpr DeviceCapabilities kKeyboard{true, false};
constexpr DeviceCapabilities kPointer{false, true};
constexpr DeviceCapabilities kNeither{};

input_event key(std::uint16_t code, std::int32_t value) { return {{}, EV_KEY, code, value}; }

// What the tap delivered, waited for from the test's thread.
class Delivered {
 public:
  void add(const InputEvent& event) {
    std::lock_guard lock(mutex_);
    seen_.push_back(describe(event));
    known_.push_back(event.location_known);
    changed_.notify_all();
  }
  // The events delivered after the first `from`, once there are `count` of them.
  std::vector<std::string> wait(std::size_t from, std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return seen_.size() >= from + count; });
    return {seen_.begin() + static_cast<std::ptrdiff_t>(std::min(from, seen_.size())), seen_.end()};
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }
  bool location_known(std::size_t index) {
    std::lock_guard lock(mutex_);
    return known_.at(index);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
  std::vector<bool> known_;
};

Decoder us_decoder() {
  auto decoder = Decoder::create(KeymapNames{});
  EXPECT_TRUE(decoder.has_value());
  return std::move(*decoder);
}

TEST(EvdevReaderTest, OpenSaysWhyNoKeyboardCanBeRead) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, DeviceCapabilities>> nodes;
    std::set<std::string> refused;
    bool remove_folder;
    const char* error_part;  // nullptr: opens
  };
  const std::vector<Case> cases = {
      {"no folder", {}, {}, true, "folder"},
      {"every keyboard refused: join the input group",
       {{"event0", kKeyboard}, {"event1", kPointer}},
       {"event0"},
       false,
       "sudo usermod -aG input $USER, then log in again"},
      {"only pointers and other devices", {{"event0", kPointer}, {"event1", kNeither}}, {}, false, "No keyboard found"},
      {"a keyboard among refused and other nodes",
       {{"event0", kNeither}, {"event1", kKeyboard}, {"event2", kKeyboard}},
       {"event2"},
       false,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceFolder folder;
    for (const auto& [name, kind] : c.nodes) folder.add(name, kind);
    for (const std::string& name : c.refused) folder.refuse(name);
    DeviceAccess access = folder.access();
    if (c.remove_folder) access.folder += "/missing";
    Reader reader(us_decoder(), std::move(access));
    const auto opened = reader.open();
    if (c.error_part == nullptr) {
      EXPECT_TRUE(opened.has_value()) << opened.error();
      EXPECT_EQ(reader.keyboards(), 1u);
      EXPECT_EQ(reader.devices(), 1u);  // the other kind of node is not kept open
    } else {
      ASSERT_FALSE(opened.has_value());
      EXPECT_NE(opened.error().find(c.error_part), std::string::npos) << opened.error();
    }
  }
}

TEST(EvdevReaderTest, ReadsDevicesAsTheyComeAndGoUntilStopped) {
  DeviceFolder folder;
  folder.add("event0", kKeyboard);
  folder.add("event1", kKeyboard, {KEY_LEFTSHIFT});  // Shift is down when reading starts
  folder.add("event2", kNeither);
  Reader reader(us_decoder(), folder.access());
  ASSERT_TRUE(reader.open().has_value());
  EXPECT_EQ(reader.keyboards(), 2u);

  Delivered delivered;
  std::thread tap([&] { reader.run([&](const InputEvent& event) { delivered.add(event); }); });

  // Alt on one keyboard, with the other's Shift already held.
  folder.send("event0", {key(KEY_LEFTALT, 1)});
  EXPECT_EQ(delivered.wait(0, 1), std::vector<std::string>{"FlagsChanged AltLeft Shift+Alt"});

  // A keyboard plugged in while the reader runs.
  folder.add("event3", kKeyboard);
  folder.send("event3", {key(KEY_F, 1), key(KEY_F, 0)});
  EXPECT_EQ(delivered.wait(1, 2), (std::vector<std::string>{"KeyDown F Shift+Alt", "KeyUp F Shift+Alt"}));

  // The keyboard that holds Alt is unplugged: its Alt is released.
  folder.unplug("event0");
  EXPECT_EQ(delivered.wait(3, 1), std::vector<std::string>{"FlagsChanged AltLeft Shift"});

  // A pointer: its motion goes only while asked for, and once per wake-up.
  folder.add("event4", kPointer);
  folder.send("event4", {{{}, EV_REL, REL_X, 4}});
  folder.send("event4", {key(BTN_LEFT, 1), key(BTN_LEFT, 0)});
  EXPECT_EQ(delivered.wait(4, 1), std::vector<std::string>{"LeftMouseDown Other Shift"});
  reader.set_report_motion(true);
  folder.send("event4", {{{}, EV_REL, REL_X, 4}, {{}, EV_SYN, SYN_REPORT, 0}, {{}, EV_REL, REL_Y, 2}});
  EXPECT_EQ(delivered.wait(5, 1), std::vector<std::string>{"MouseMoved Other Shift"});

  reader.stop();
  tap.join();  // returns: the stop woke the poll
  EXPECT_EQ(delivered.size(), 6u);
}

TEST(DeviceTapTest, TakesThePlaceOfTheDesktopsOwnTapAndNothingElse) {
  DeviceFolder folder;
  folder.add("event0", kKeyboard);
  folder.add("event1", kPointer);
  ManualClock clock;
  FakeDesktop fake(clock);
  fake.set_session({SessionKind::Wayland, {kMissingGlobalTrigger, kMissingNativeTyping}, {}, true});
  fake.screens.set_mouse(Point{120, 80});
  // Every question the tap asks the desktop (none may come: the tap's
  // thread never waits on the compositor).
  std::mutex asked_mutex;
  std::vector<std::string> asked;
  fake.set_call_hook([&](std::string_view call) {
    std::lock_guard lock(asked_mutex);
    asked.emplace_back(call);
  });
  // A desktop that watches no keys itself (native Wayland).
  fake.input_tap.set_available(false);
  DeviceTap tap({KeymapNames{}, folder.access()}, fake);
  ASSERT_TRUE(tap.reading_devices());
  const Desktop desktop = with_device_tap(fake, tap);

  // The double tap reaches every application now; typing into native ones
  // is still missing. Every other part is the desktop's own.
  EXPECT_EQ(desktop.session().missing, std::vector<std::string>{kMissingNativeTyping});
  EXPECT_EQ(&desktop.input_tap(), &tap);
  EXPECT_EQ(&desktop.selections(), &fake.selections);
  EXPECT_EQ(&desktop.screens(), &fake.screens);
  EXPECT_TRUE(desktop.input_tap().available());

  Delivered delivered;
  std::thread running([&] {
    auto ran = desktop.input_tap().run([&](const InputEvent& event) {
      delivered.add(event);
      return TapDecision::Swallow;  // asked for, and cannot be done: the tap goes on
    });
    EXPECT_TRUE(ran.has_value());
  });
  desktop.input_tap().set_key_swallowing(true);
  folder.send("event0", {key(KEY_LEFTALT, 1), key(KEY_LEFTALT, 0)});
  folder.send("event1", {key(BTN_LEFT, 1)});
  EXPECT_EQ(delivered.wait(0, 3),
            (std::vector<std::string>{"FlagsChanged AltLeft Alt", "FlagsChanged AltLeft -", "LeftMouseDown Other -"}));
  // Evdev moves the pointer by steps: the click says it has no place, and
  // the desktop was asked nothing.
  EXPECT_FALSE(delivered.location_known(2));
  EXPECT_TRUE(delivered.location_known(0));
  {
    std::lock_guard lock(asked_mutex);
    EXPECT_EQ(asked, std::vector<std::string>{});
  }
  EXPECT_FALSE(fake.input_tap.running());
  EXPECT_FALSE(fake.input_tap.key_swallowing());
  tap.stop();
  running.join();
}

TEST(DeviceTapTest, WithoutReadableKeyboardsTheDesktopsOwnTapRunsAndTheSessionSaysSo) {
  DeviceFolder folder;
  folder.add("event0", kKeyboard);
  folder.refuse("event0");
  ManualClock clock;
  FakeDesktop fake(clock);
  fake.set_session({SessionKind::Wayland, {kMissingGlobalTrigger, kMissingNativeTyping}, {}, true});
  DeviceTap tap({KeymapNames{}, folder.access()}, fake);
  EXPECT_FALSE(tap.reading_devices());
  const Desktop desktop = with_device_tap(fake, tap);
  EXPECT_EQ(desktop.session().missing,
            (std::vector<std::string>{kMissingGlobalTrigger, kMissingNativeTyping, kMissingInputDevices}));
  fake.input_tap.set_available(false);
  EXPECT_FALSE(desktop.input_tap().available());

  std::thread running(
      [&] { EXPECT_TRUE(desktop.input_tap().run([](const InputEvent&) { return TapDecision::Pass; })); });
  ASSERT_TRUE(fake.input_tap.wait_until_running(5s));  // X11 applications keep their double tap
  desktop.input_tap().set_key_swallowing(true);
  EXPECT_TRUE(fake.input_tap.key_swallowing());
  fake.input_tap.stop();
  running.join();
}

}  // namespace
}  // namespace velto::evdev
