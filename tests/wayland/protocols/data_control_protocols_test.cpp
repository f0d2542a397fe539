// The selections through either data-control protocol, without a desktop: a
// small compositor of the test's own (libwayland-server) offers a seat and
// ext_data_control_v1, zwlr_data_control_unstable_v1 or both, and passes the
// selections between clients as compositors do (an offer to every device,
// the owner asked for the bytes, the old owner cancelled). Two DataControl
// clients talk through it: the one protocol the client takes, and the same
// selections in each. Both protocols are the same requests and events in the
// same order, so the compositor answers them by opcode.
#include <fcntl.h>
#include <unistd.h>
#include <wayland-server.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/eventfd.h>

#include "ext-data-control-v1-server.h"
#include "platform/linux/wayland/data_control.hpp"
#include "platform/linux/wayland/data_control_connection.hpp"
#include "wlr-data-control-unstable-v1-server.h"

namespace velto::wl {
namespace {

using namespace std::chrono_literals;

// Requests and events, by opcode (the same in both protocols).
enum ManagerRequest : std::uint32_t { kCreateDataSource = 0, kGetDataDevice = 1, kManagerDestroy = 2 };
enum DeviceRequest : std::uint32_t { kSetSelection = 0, kDeviceDestroy = 1, kSetPrimarySelection = 2 };
enum SourceRequest : std::uint32_t { kOffer = 0, kSourceDestroy = 1 };
enum OfferRequest : std::uint32_t { kReceive = 0, kOfferDestroy = 1 };
enum DeviceEvent : std::uint32_t { kDataOffer = 0, kSelection = 1, kFinished = 2, kPrimarySelection = 3 };
enum SourceEvent : std::uint32_t { kSend = 0, kCancelled = 1 };
enum OfferEvent : std::uint32_t { kOfferType = 0 };

class FakeCompositor {
 public:
  struct Manager {
    const wl_interface* interface;
    std::uint32_t version;
  };
  FakeCompositor(const std::string& socket, std::vector<Manager> managers) : display_(wl_display_create()) {
    wl_display_add_socket(display_, socket.c_str());
    wl_global_create(display_, &wl_seat_interface, 1, this,
                     [](wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
                       wl_resource* seat =
                           wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
                       // A seat of no devices: no request of it matters here.
                       wl_resource_set_dispatcher(seat, ignore, nullptr, data, nullptr);
                     });
    for (const Manager& m : managers) {
      bindings_.push_back(std::make_unique<Binding>(Binding{this, m.interface}));
      wl_global_create(display_, m.interface, static_cast<int>(m.version), bindings_.back().get(), bind_manager);
    }
    // The seat going away, asked for from the test's thread and done on the
    // compositor's (libwayland-server is not thread-safe).
    finish_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    wl_event_loop_add_fd(
        wl_display_get_event_loop(display_), finish_fd_, WL_EVENT_READABLE,
        [](int fd, std::uint32_t, void* data) {
          std::uint64_t ignored;
          [[maybe_unused]] auto n = ::read(fd, &ignored, sizeof ignored);
          auto* self = static_cast<FakeCompositor*>(data);
          for (wl_resource* device : self->devices_) wl_resource_post_event(device, kFinished);
          return 0;
        },
        this);
    thread_ = std::thread([this] {
      wl_event_loop* loop = wl_display_get_event_loop(display_);
      while (!stop_) {
        wl_event_loop_dispatch(loop, 20);
        wl_display_flush_clients(display_);
      }
    });
  }
  ~FakeCompositor() {
    stop_ = true;
    thread_.join();
    closing_ = true;  // the clients' objects go now: no more announcements to them
    wl_display_destroy_clients(display_);
    wl_display_destroy(display_);
    ::close(finish_fd_);
  }

  // Tells every data-control device that its seat is gone ("finished").
  void finish_devices() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(finish_fd_, &one, sizeof one);
  }

 private:
  struct Binding {
    FakeCompositor* compositor;
    const wl_interface* manager;
  };
  // A source, its types, for one kind of selection.
  struct Source {
    wl_resource* resource;
    std::vector<std::string> types;
  };
  struct Device {
    wl_resource* resource;
  };

  static int ignore(const void*, void*, std::uint32_t, const wl_message*, wl_argument*) { return 0; }

  static void bind_manager(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
    auto* binding = static_cast<Binding*>(data);
    wl_resource* manager = wl_resource_create(client, binding->manager, static_cast<int>(version), id);
    wl_resource_set_dispatcher(manager, dispatch_manager, nullptr, binding, nullptr);
  }

  static int dispatch_manager(const void*, void* target, std::uint32_t opcode, const wl_message*, wl_argument* args) {
    auto* manager = static_cast<wl_resource*>(target);
    auto* binding = static_cast<Binding*>(wl_resource_get_user_data(manager));
    FakeCompositor* self = binding->compositor;
    const wl_interface* interface = binding->manager->methods[opcode].types[0];
    wl_client* client = wl_resource_get_client(manager);
    const int version = wl_resource_get_version(manager);
    if (opcode == kCreateDataSource) {
      wl_resource* source = wl_resource_create(client, interface, version, args[0].n);
      self->sources_[source] = {};
      wl_resource_set_dispatcher(source, dispatch_source, nullptr, self, [](wl_resource* r) {
        auto* c = static_cast<FakeCompositor*>(wl_resource_get_user_data(r));
        c->source_gone(r);
      });
    } else if (opcode == kGetDataDevice) {
      wl_resource* device = wl_resource_create(client, interface, version, args[0].n);
      self->devices_.push_back(device);
      wl_resource_set_dispatcher(device, dispatch_device, nullptr, self, [](wl_resource* r) {
        auto* c = static_cast<FakeCompositor*>(wl_resource_get_user_data(r));
        std::erase(c->devices_, r);
      });
      // A new device is told the selections as they are.
      for (bool primary : {false, true}) self->announce(device, primary);
    } else if (opcode == kManagerDestroy) {
      wl_resource_destroy(manager);
    }
    return 0;
  }

  // The offer's interface: the type of the device's data_offer event.
  static const wl_interface* device_offer_interface(const wl_interface* device) {
    return device->events[kDataOffer].types[0];
  }

  static int dispatch_device(const void*, void* target, std::uint32_t opcode, const wl_message*, wl_argument* args) {
    auto* device = static_cast<wl_resource*>(target);
    auto* self = static_cast<FakeCompositor*>(wl_resource_get_user_data(device));
    if (opcode == kSetSelection || opcode == kSetPrimarySelection) {
      self->set(opcode == kSetPrimarySelection, args[0].o ? reinterpret_cast<wl_resource*>(args[0].o) : nullptr);
    } else if (opcode == kDeviceDestroy) {
      wl_resource_destroy(device);
    }
    return 0;
  }

  static int dispatch_source(const void*, void* target, std::uint32_t opcode, const wl_message*, wl_argument* args) {
    auto* source = static_cast<wl_resource*>(target);
    auto* self = static_cast<FakeCompositor*>(wl_resource_get_user_data(source));
    if (opcode == kOffer) self->sources_[source].push_back(args[0].s);
    if (opcode == kSourceDestroy) wl_resource_destroy(source);
    return 0;
  }

  static int dispatch_offer(const void*, void* target, std::uint32_t opcode, const wl_message*, wl_argument* args) {
    auto* offer = static_cast<wl_resource*>(target);
    auto* self = static_cast<FakeCompositor*>(wl_resource_get_user_data(offer));
    if (opcode == kReceive) {
      const auto it = self->offers_.find(offer);
      wl_resource* owner = it == self->offers_.end() ? nullptr : self->owner(it->second);
      if (owner) wl_resource_post_event(owner, kSend, args[0].s, args[1].h);
      ::close(args[1].h);
    } else if (opcode == kOfferDestroy) {
      wl_resource_destroy(offer);
    }
    return 0;
  }

  wl_resource* owner(bool primary) const { return primary ? primary_ : clipboard_; }

  void set(bool primary, wl_resource* source) {
    wl_resource*& slot = primary ? primary_ : clipboard_;
    if (slot && slot != source) wl_resource_post_event(slot, kCancelled);
    slot = source;
    for (wl_resource* device : devices_) announce(device, primary);
  }

  void source_gone(wl_resource* source) {
    sources_.erase(source);
    for (bool primary : {false, true}) {
      if (owner(primary) != source) continue;
      (primary ? primary_ : clipboard_) = nullptr;
      for (wl_resource* device : devices_) announce(device, primary);
    }
  }

  // Tells a device the selection: a fresh offer of the owner's types, or none.
  void announce(wl_resource* device, bool primary) {
    if (closing_) return;
    if (primary && wl_resource_get_version(device) < 2 &&
        std::string(wl_resource_get_class(device)).starts_with("zwlr_")) {
      return;  // the wlroots protocol's version 1 has no primary selection
    }
    wl_resource* source = owner(primary);
    wl_resource* offer = nullptr;
    if (source) {
      const wl_interface* offer_interface = device_offer_interface(resource_class_interface(device));
      offer = wl_resource_create(wl_resource_get_client(device), offer_interface, wl_resource_get_version(device), 0);
      offers_[offer] = primary;
      wl_resource_set_dispatcher(offer, dispatch_offer, nullptr, this, [](wl_resource* r) {
        static_cast<FakeCompositor*>(wl_resource_get_user_data(r))->offers_.erase(r);
      });
      wl_resource_post_event(device, kDataOffer, offer);
      for (const std::string& type : sources_[source]) wl_resource_post_event(offer, kOfferType, type.c_str());
    }
    wl_resource_post_event(device, primary ? kPrimarySelection : kSelection, offer);
  }

  static const wl_interface* resource_class_interface(wl_resource* device) {
    const std::string name = wl_resource_get_class(device);
    return name.starts_with("ext_") ? &ext_data_control_device_v1_interface : &zwlr_data_control_device_v1_interface;
  }

  wl_display* display_;
  std::vector<std::unique_ptr<Binding>> bindings_;
  std::vector<wl_resource*> devices_;
  std::map<wl_resource*, std::vector<std::string>> sources_;
  std::map<wl_resource*, bool> offers_;  // an offer, and whether of the primary selection
  wl_resource* clipboard_ = nullptr;
  wl_resource* primary_ = nullptr;
  bool closing_ = false;
  int finish_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Each compositor on a socket of its own in a runtime folder of the test's,
// removed at the end.
struct RuntimeFolder {
  std::string path;
  RuntimeFolder() {
    char name[] = "/tmp/velto-dc-protocols.XXXXXX";
    if (::mkdtemp(name)) path = name;
    ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
  }
  ~RuntimeFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};
std::string fresh_socket() {
  static int count = 0;
  static const RuntimeFolder runtime;
  return "velto-dc-" + std::to_string(++count);
}

constexpr FakeCompositor::Manager kExt{&ext_data_control_manager_v1_interface, 1};
constexpr FakeCompositor::Manager kWlr{&zwlr_data_control_manager_v1_interface, 2};
constexpr FakeCompositor::Manager kWlrWithoutPrimary{&zwlr_data_control_manager_v1_interface, 1};

DataControl::Options quick() { return {.read_timeout = 1s, .write_timeout = 1s, .snapshot_budget = 2s}; }

template <typename Done>
bool eventually(Done done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST(DataControlProtocols, TheNewerProtocolIsTakenWhereTheCompositorOffersIt) {
  struct Case {
    const char* name;
    std::vector<FakeCompositor::Manager> offered;
    std::string protocol;
    bool primary;
  };
  const Case cases[] = {
      {"both: the ext one", {kWlr, kExt}, "ext_data_control_manager_v1", true},
      {"the ext one alone", {kExt}, "ext_data_control_manager_v1", true},
      {"the wlroots one alone", {kWlr}, "zwlr_data_control_manager_v1", true},
      {"the wlroots one's first version: no primary selection",
       {kWlrWithoutPrimary},
       "zwlr_data_control_manager_v1",
       false},
      {"none", {}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string socket = fresh_socket();
    FakeCompositor compositor(socket, c.offered);
    DataControl control(socket, quick());
    EXPECT_EQ(control.protocol(), c.protocol);
    EXPECT_EQ(control.available(SelectionKind::Clipboard), !c.protocol.empty());
    EXPECT_EQ(control.available(SelectionKind::Primary), c.primary);
  }
}

TEST(DataControlProtocols, SelectionsPassBetweenClientsInEitherProtocol) {
  for (const auto& [name, manager] : {std::pair{"ext", kExt}, std::pair{"wlr", kWlr}}) {
    SCOPED_TRACE(name);
    const std::string socket = fresh_socket();
    FakeCompositor compositor(socket, {manager});
    DataControl writer(socket, quick());
    DataControl reader(socket, quick());
    ASSERT_TRUE(reader.available(SelectionKind::Clipboard));
    for (SelectionKind kind : {SelectionKind::Clipboard, SelectionKind::Primary}) {
      const std::string text = kind == SelectionKind::Clipboard ? "héllo ✓" : "selected words";
      const std::uint64_t seen = reader.changes(kind);
      ASSERT_TRUE(writer.write_text(text, kind).has_value());
      EXPECT_TRUE(reader.wait_for_change(kind, seen, 2s)) << "the reader was told of the new owner";
      EXPECT_EQ(reader.read_text(kind), text);
    }
    // Every type of a snapshot, byte for byte, served by the other client.
    ClipboardSnapshotData saved;
    saved.state = ClipboardSnapshotData::State::Saved;
    saved.types = {{"text/plain;charset=utf-8", "words"}, {"application/x-velto", std::string("\0\x01\xff", 3)}};
    ASSERT_TRUE(writer.restore(saved).has_value());
    ASSERT_TRUE(eventually([&] { return reader.read_text() == "words"; }));
    auto snapshot = reader.snapshot();
    ASSERT_EQ(snapshot->state, ClipboardSnapshotData::State::Saved);
    std::map<std::string, std::string> types;
    for (const MimeData& t : snapshot->types) types[t.mime] = t.bytes;
    EXPECT_EQ(types["text/plain;charset=utf-8"], "words");
    EXPECT_EQ(types["application/x-velto"], std::string("\0\x01\xff", 3));
    // The writer's source is cancelled when the reader takes the clipboard:
    // the writer sees the change, and reads what the reader serves.
    const std::uint64_t seen = writer.changes(SelectionKind::Clipboard);
    ASSERT_TRUE(reader.write_text("taken over").has_value());
    EXPECT_TRUE(writer.wait_for_change(SelectionKind::Clipboard, seen, 2s));
    EXPECT_EQ(writer.read_text(), "taken over");
  }
}

// The seat going away ends the device ("finished"). A set the connection's
// thread runs after that (one queued before the event came) has no device
// to send through: it fails, as one of a connection without data-control,
// and the connection stays usable for what needs no device.
TEST(DataControlProtocols, ASetAfterTheSeatFinishedFailsWithoutTheDevice) {
  for (const auto& [name, manager] : {std::pair{"ext", kExt}, std::pair{"wlr", kWlr}}) {
    SCOPED_TRACE(name);
    const std::string socket = fresh_socket();
    FakeCompositor compositor(socket, {manager});
    auto connection = data_control::connect(connect_display(socket), 1s, 1s);
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(connection->available(SelectionKind::Clipboard));
    std::vector<MimeData> text{{"text/plain;charset=utf-8", "words"}};
    ASSERT_TRUE(connection->set(SelectionKind::Clipboard, text, 1s));
    ASSERT_TRUE(connection->sync(1s));

    compositor.finish_devices();
    ASSERT_TRUE(eventually([&] { return !connection->available(SelectionKind::Clipboard); }));
    for (SelectionKind kind : {SelectionKind::Clipboard, SelectionKind::Primary}) {
      EXPECT_FALSE(connection->set(kind, text, 1s)) << "a set without the device";
      EXPECT_FALSE(connection->set(kind, {}, 1s)) << "a clear without the device";
    }
    EXPECT_TRUE(connection->sync(1s)) << "the connection itself is still up";
    // The source served before the seat went is still this process's.
    EXPECT_EQ(connection->served_text(SelectionKind::Clipboard, 1s), "words");
  }
}

}  // namespace
}  // namespace velto::wl
