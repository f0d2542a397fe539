#pragma once
// Reads the keyboards and pointers of /dev/input for the decoder: finds them
// among the folder's event* nodes, opens them read-only and never grabs them
// (every key still goes to the desktop as before: this only watches), follows
// devices that appear and disappear (inotify on the folder), and runs its
// poll loop on the calling thread until stop() wakes it.
//
// Reading the nodes needs membership of the `input` group (or root): the
// error of open() says so.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/input_tap.hpp"
#include "platform/linux/input/evdev_decoder.hpp"

namespace velto::evdev {

// What an input device offers that the reader wants.
struct DeviceCapabilities {
  bool keyboard = false;  // letter keys and Alt
  bool pointer = false;   // a left button
};

// The system calls the reader makes on device nodes; tests stand FIFOs in a
// scratch folder in for devices and answer these themselves.
struct DeviceAccess {
  std::string folder = "/dev/input";
  // Opens a node read-only and non-blocking: the descriptor, or -1 with errno.
  std::function<int(const std::string& path)> open;
  // What the open node is (EVIOCGBIT); neither: it is not read.
  std::function<DeviceCapabilities(int fd, const std::string& path)> capabilities;
  // The keys it holds now, as evdev codes (EVIOCGKEY).
  std::function<std::vector<std::uint16_t>(int fd)> held_keys;
};

// The real calls on /dev/input.
DeviceAccess system_device_access();

class Reader {
 public:
  Reader(Decoder decoder, DeviceAccess access);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader();

  // Watches the folder and opens every keyboard and pointer in it. Errors:
  // the folder is missing, or no keyboard in it can be read (with how to
  // join the input group when some node refused).
  std::expected<void, std::string> open();
  // Runs on the calling thread until stop(): every decoded event goes to
  // `deliver`. Pointer motion goes only while motion reporting is on, one
  // event per wake-up at most.
  void run(const std::function<void(const InputEvent&)>& deliver);
  // Any thread: run() returns soon after (a stop before run() makes the
  // next run() return at once).
  void stop();
  // Any thread: whether pointer motion is reported.
  void set_report_motion(bool on) { report_motion_ = on; }

  // The devices open now, and the keyboards among them.
  std::size_t devices() const { return devices_.size(); }
  std::size_t keyboards() const;

 private:
  struct Device {
    int fd = -1;
    int id = 0;
    DeviceCapabilities capabilities;
    std::string pending;  // a partial event read (never from the kernel; a FIFO may)
  };
  // 1: opened, 0: not an input device worth reading, -1: refused (errno).
  int try_open(const std::string& name);
  void close_device(const std::string& name, std::vector<InputEvent>& out);
  void read_watch(std::vector<InputEvent>& out);
  // False when the device is gone.
  bool read_device(Device& device, std::vector<InputEvent>& out);

  Decoder decoder_;
  DeviceAccess access_;
  int watch_fd_ = -1;
  int wake_fd_ = -1;
  int next_id_ = 1;
  std::map<std::string, Device> devices_;  // by node name (event3)
  std::atomic<bool> stop_{false};
  std::atomic<bool> report_motion_{false};
};

}  // namespace velto::evdev
