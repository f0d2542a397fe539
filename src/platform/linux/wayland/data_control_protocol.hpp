// The two data-control protocols as one table of generic names, so that the
// connection (data_control_connection.hpp) is written once for either:
// ext_data_control_v1 and its wlroots forerunner zwlr_data_control_unstable_v1.
#pragma once

#include <wayland-client.h>

#include <cstdint>

#include "ext-data-control-v1-client.h"
#include "wlr-data-control-unstable-v1-client.h"

namespace velto::wl::data_control {

// One data-control protocol's objects and requests, by their generic names.
// `newest`: the version this code speaks; `primary_since`: the first with the
// primary selection.
#define VELTO_DATA_CONTROL_PROTOCOL(Name, p, newest, primary_since)                                                \
  struct Name {                                                                                                    \
    using Manager = p##_manager_v1;                                                                                \
    using Device = p##_device_v1;                                                                                  \
    using Source = p##_source_v1;                                                                                  \
    using Offer = p##_offer_v1;                                                                                    \
    using DeviceListener = p##_device_v1_listener;                                                                 \
    using SourceListener = p##_source_v1_listener;                                                                 \
    using OfferListener = p##_offer_v1_listener;                                                                   \
    static constexpr std::uint32_t kNewest = newest;                                                               \
    static constexpr std::uint32_t kPrimarySince = primary_since;                                                  \
    static const wl_interface* manager_interface() { return &p##_manager_v1_interface; }                           \
    static Device* get_data_device(Manager* m, wl_seat* seat) { return p##_manager_v1_get_data_device(m, seat); }  \
    static Source* create_data_source(Manager* m) { return p##_manager_v1_create_data_source(m); }                 \
    static void destroy(Manager* m) { p##_manager_v1_destroy(m); }                                                 \
    static void destroy(Device* d) { p##_device_v1_destroy(d); }                                                   \
    static void destroy(Source* s) { p##_source_v1_destroy(s); }                                                   \
    static void destroy(Offer* o) { p##_offer_v1_destroy(o); }                                                     \
    static void listen(Device* d, const DeviceListener* l, void* data) { p##_device_v1_add_listener(d, l, data); } \
    static void listen(Source* s, const SourceListener* l, void* data) { p##_source_v1_add_listener(s, l, data); } \
    static void listen(Offer* o, const OfferListener* l, void* data) { p##_offer_v1_add_listener(o, l, data); }    \
    static void set_selection(Device* d, Source* s) { p##_device_v1_set_selection(d, s); }                         \
    static void set_primary_selection(Device* d, Source* s) { p##_device_v1_set_primary_selection(d, s); }         \
    static void offer(Source* s, const char* mime) { p##_source_v1_offer(s, mime); }                               \
    static void receive(Offer* o, const char* mime, int fd) { p##_offer_v1_receive(o, mime, fd); }                 \
  }

// The prefix is pasted in front of each name, so ExtProtocol::Manager is
// ext_data_control_manager_v1 and its interface object ext_data_control_manager_v1_interface. The
// four objects are distinct C types, which is how the overloads of destroy and listen are told
// apart by the pointer alone. With 1 and 1, a bound manager of any version has the primary
// selection. libwayland keeps the listener's address and copies nothing, so a listener must
// outlive its object; receive sends a duplicate of fd, so the caller still closes its own.
VELTO_DATA_CONTROL_PROTOCOL(ExtProtocol, ext_data_control, 1, 1);
// Here the primary selection came with version 2, so the version bound has to be compared with
// kPrimarySince before set_primary_selection is sent: a manager bound at 1 gives 1 < 2, and the
// compositor would answer the unknown request with an error that ends the whole connection. A
// compositor offering 2 is bound at 2 and passes. This struct shares no base with ExtProtocol;
// code takes one of them as a template parameter, and handing an object of one protocol to the
// other's functions does not compile.
VELTO_DATA_CONTROL_PROTOCOL(WlrProtocol, zwlr_data_control, 2, 2);
#undef VELTO_DATA_CONTROL_PROTOCOL

}  // namespace velto::wl::data_control
