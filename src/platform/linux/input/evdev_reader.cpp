/*
 * Reads input device nodes and passes their events through the decoder to a callback. open() sets
 * up the folder watch and opens the nodes already there; run() then waits on the wake descriptor,
 * the watch and the devices together. Each round collects decoded events in one list, including
 * the releases of devices that vanish, and delivers them at its end. The device table and the
 * decoder have no lock and belong to the thread in run(); stop_ and report_motion_ are atomic so
 * that other threads can set them.
 */
#include "platform/linux/input/evdev_reader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/concat.hpp"

namespace velto::evdev {
namespace {

constexpr std::size_t kBitsPerLong = 8 * sizeof(unsigned long);
// Rounds up to whole longs: with 64-bit longs, 768 bits need 12 and 32 bits need 1.
constexpr std::size_t longs_for(std::size_t bits) { return (bits + kBitsPerLong - 1) / kBitsPerLong; }

bool bit_set(const unsigned long* bits, unsigned bit) {
  // With 64-bit longs, bit 272 is bit 16 of word 4.
  return (bits[bit / kBitsPerLong] >> (bit % kBitsPerLong)) & 1UL;
}

bool is_event_node(const std::string& name) { return name.starts_with("event"); }

// Asks for the event types first and for the key codes only if the device has keys. A failed
// request leaves both flags false, and try_open() then closes the node.
DeviceCapabilities read_capabilities(int fd, const std::string&) {
  DeviceCapabilities found;
  unsigned long types[longs_for(EV_CNT)] = {};
  if (::ioctl(fd, EVIOCGBIT(0, sizeof types), types) < 0 || !bit_set(types, EV_KEY)) return found;
  unsigned long keys[longs_for(KEY_CNT)] = {};
  if (::ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys) < 0) return found;
  // A keyboard types letters and has Alt; power buttons, media remotes and
  // the like have neither.
  found.keyboard = bit_set(keys, KEY_A) && bit_set(keys, KEY_Q) && bit_set(keys, KEY_Z) && bit_set(keys, KEY_LEFTALT);
  found.pointer = bit_set(keys, BTN_LEFT);
  return found;
}

// May include mouse buttons, which the decoder filters out. A failed request gives an empty list,
// which resync() takes as all keys released.
std::vector<std::uint16_t> read_held_keys(int fd) {
  unsigned long keys[longs_for(KEY_CNT)] = {};
  std::vector<std::uint16_t> held;
  if (::ioctl(fd, EVIOCGKEY(sizeof keys), keys) < 0) return held;
  for (unsigned code = 0; code < KEY_CNT; ++code) {
    if (bit_set(keys, code)) held.push_back(static_cast<std::uint16_t>(code));
  }
  return held;
}

}  // namespace

DeviceAccess system_device_access() {
  DeviceAccess access;
  // O_NONBLOCK is essential: read_device() reads until EAGAIN, and a blocking descriptor would
  // hold up the whole loop there.
  access.open = [](const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); };
  access.capabilities = read_capabilities;
  access.held_keys = read_held_keys;
  return access;
}

Reader::Reader(Decoder decoder, DeviceAccess access) : decoder_(std::move(decoder)), access_(std::move(access)) {
  // Made here and not in open(), so stop() has something to write to from the start. A failure is
  // reported by open().
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Reader::~Reader() {
  for (auto& [name, device] : devices_) ::close(device.fd);
  if (watch_fd_ >= 0) ::close(watch_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

std::size_t Reader::keyboards() const {
  std::size_t count = 0;
  for (const auto& [name, device] : devices_) count += device.capabilities.keyboard ? 1 : 0;
  return count;
}

int Reader::try_open(const std::string& name) {
  // The watch can name a node several times, once when created and again when its mode changes; a
  // second descriptor would deliver each key twice.
  if (devices_.contains(name)) return 1;
  const int fd = access_.open(access_.folder + "/" + name);
  if (fd < 0) return -1;
  const DeviceCapabilities capabilities = access_.capabilities(fd, access_.folder + "/" + name);
  if (!capabilities.keyboard && !capabilities.pointer) {
    ::close(fd);
    return 0;
  }
  // Ids are not reused, so a keyboard plugged in again as event3 shares no decoder state with its
  // predecessor.
  Device device{fd, next_id_++, capabilities, {}};
  // Keys already held when reading starts are the state, not news.
  const std::vector<std::uint16_t> held = access_.held_keys(fd);
  decoder_.add_device(device.id, held);
  devices_.emplace(name, std::move(device));
  return 1;
}

std::expected<void, std::string> Reader::open() {
  if (wake_fd_ < 0) return std::unexpected(concat("Cannot create an event descriptor: ", std::strerror(errno)));
  // The watch starts before the folder is listed. A node that appears in between is then seen by
  // one or both, and try_open() ignores the second sighting; the other order could miss it.
  if (watch_fd_ < 0) {
    watch_fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch_fd_ < 0) return std::unexpected(concat("Cannot watch ", access_.folder, ": ", std::strerror(errno)));
    // udev creates a node and then gives it its group and mode (IN_ATTRIB).
    if (::inotify_add_watch(watch_fd_, access_.folder.c_str(),
                            IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) < 0) {
      // Saved first, since close() may overwrite errno.
      const int error = errno;
      ::close(watch_fd_);
      watch_fd_ = -1;
      if (error == ENOENT || error == ENOTDIR)
        return std::unexpected(
            concat("There is no ", access_.folder, " folder: this system offers no input devices to read"));
      return std::unexpected(concat("Cannot watch ", access_.folder, ": ", std::strerror(error)));
    }
  }
  std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(access_.folder.c_str()), ::closedir);
  if (!folder) return std::unexpected(concat("Cannot list ", access_.folder, ": ", std::strerror(errno)));
  int refused = 0;
  while (const dirent* entry = ::readdir(folder.get())) {
    const std::string name = entry->d_name;
    if (!is_event_node(name)) continue;
    if (try_open(name) < 0 && (errno == EACCES || errno == EPERM)) ++refused;
  }
  // One readable keyboard is enough, even if other nodes refused; pointers alone are not. On the
  // errors below, the watch and the opened devices are kept, and a repeated call builds on them.
  if (keyboards() > 0) return {};
  if (refused > 0) {
    return std::unexpected(concat("Cannot read the keyboards in ", access_.folder, " (", refused,
                                  " devices refused): add your user to the input group: "
                                  "sudo usermod -aG input $USER, then log in again"));
  }
  return std::unexpected(concat("No keyboard found in ", access_.folder));
}

void Reader::stop() {
  // Set before the write, so that run() finds the flag when it wakes. The eventfd keeps its count
  // until read, so a stop just before poll() still wakes it. Nothing clears the flag again.
  stop_ = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
}

void Reader::close_device(const std::string& name, std::vector<InputEvent>& out) {
  auto it = devices_.find(name);
  if (it == devices_.end()) return;
  ::close(it->second.fd);
  // Adds releases for the keys still down to out, so an unplugged keyboard leaves no modifier
  // stuck. The entry is erased last because its id is needed here.
  decoder_.remove_device(it->second.id, out);
  devices_.erase(it);
}

void Reader::read_watch(std::vector<InputEvent>& out) {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(watch_fd_, buffer, sizeof buffer);
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      const auto* change = reinterpret_cast<const inotify_event*>(buffer + at);
      // Records vary in length: the fixed header is followed by len bytes of name, padded with
      // nulls. "event3" is padded to 16 bytes, which with the 16-byte header makes a step of 32.
      at += static_cast<ssize_t>(sizeof(inotify_event) + change->len);
      // No name means the change concerns the folder itself or the queue, not a node in it.
      if (change->len == 0) continue;
      const std::string name = change->name;
      if (!is_event_node(name)) continue;
      if (change->mask & (IN_DELETE | IN_MOVED_FROM)) {
        close_device(name, out);
      } else {
        // A new node, or one that became readable: tried again each time.
        (void)try_open(name);
      }
    }
  }
}

// Reads until the device has nothing more for now, which is the normal end and returns true. On
// false the caller has to close the device, or poll() would keep reporting it.
bool Reader::read_device(Device& device, std::vector<InputEvent>& out) {
  char buffer[64 * sizeof(input_event)];
  for (;;) {
    const ssize_t got = ::read(device.fd, buffer, sizeof buffer);
    if (got == 0) return false;  // end of file: only a stand-in device ends so
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN;  // ENODEV: unplugged
    }
    device.pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t used = 0;
    // Decodes whole events only and keeps the rest for the next read: with 24-byte events, 60
    // bytes yield two events and leave 12 pending.
    for (; used + sizeof(input_event) <= device.pending.size(); used += sizeof(input_event)) {
      input_event event;
      // Copied out because the string's bytes need not be aligned for an input_event.
      std::memcpy(&event, device.pending.data() + used, sizeof event);
      // The resync is done before the next event is fed. A later buffered press of a key already
      // in the fresh list changes nothing, as the decoder skips presses it knows.
      if (decoder_.feed(device.id, event, out) == FeedResult::NeedsResync)
        decoder_.resync(device.id, access_.held_keys(device.fd), out);
    }
    device.pending.erase(0, used);
  }
}

void Reader::run(const std::function<void(const InputEvent&)>& deliver) {
  std::vector<InputEvent> out;
  std::vector<pollfd> fds;
  std::vector<std::string> names;  // the device of fds[i + 2]
  while (!stop_) {
    // Rebuilt each round because devices come and go. The two fixed entries come first, so device
    // i is at fds[i + 2].
    fds.assign({{wake_fd_, POLLIN, 0}, {watch_fd_, POLLIN, 0}});
    names.clear();
    for (const auto& [name, device] : devices_) {
      fds.push_back({device.fd, POLLIN, 0});
      names.push_back(name);
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) {
      std::uint64_t count;
      // Resets the counter to 0; otherwise poll() would return at once in each following round.
      [[maybe_unused]] auto drained = ::read(wake_fd_, &count, sizeof count);
      if (stop_) break;
    }
    out.clear();
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Tests for any flag, not just POLLIN: an unplugged device shows as an error or hang-up, and
      // the failing read then leads to close_device().
      if (!fds[i + 2].revents) continue;
      auto it = devices_.find(names[i]);
      if (it == devices_.end()) continue;
      if (!read_device(it->second, out)) close_device(names[i], out);
    }
    // Handled after the devices, so input already waiting on a removed node is read before the
    // node is closed. Devices opened here are polled from the next round on.
    if (fds[1].revents) read_watch(out);
    // Pointer motion is wanted only while a panel is up (its hover), and
    // then once per wake-up: the last position is all that matters.
    const bool report_motion = report_motion_;
    bool moved = false;
    for (const InputEvent& event : out) {
      if (event.type == InputEventType::MouseMoved) {
        moved = true;
        continue;
      }
      deliver(event);
    }
    // Three movements and a key press in one round become the key press, then one MouseMoved. Its
    // modifiers are read now, so they include the round's key changes.
    if (moved && report_motion) {
      InputEvent motion;
      motion.type = InputEventType::MouseMoved;
      motion.key = Key::Other;
      motion.modifiers = decoder_.modifiers();
      deliver(motion);
    }
  }
}

}  // namespace velto::evdev
