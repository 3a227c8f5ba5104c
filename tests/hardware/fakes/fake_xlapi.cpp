// A stand-in for the Vector XL Driver Library that plays a driver
// configuration and one port at a time. Built as libvxlapi64.so, as a
// minimal variant without the optional entry points, and as a legacy variant
// whose only bit-rate setters are xlCanSetBaudrate and
// xlCanSetChannelConfiguration and which cannot receive CAN FD events. Records are written by
// byte offset here so that a layout mistake in the program shows in the tests.
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake_xlapi.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The fake returns these two of its own accord; every other non-zero status was set through
// fake_xl_fail.
constexpr int16_t kQueueEmpty = 10;
constexpr int16_t kInvalidPort = 118;

// Fields sit at fixed byte offsets, some of them unaligned, such as the 16-bit transceiver at 35.
// That is why they are written with put() and not through a structure.
struct Entry {
    uint8_t bytes[227];
};

// Classic and FD events wait in separate queues because xlReceive and xlCanReceive hand out
// records of different sizes.
struct Port {
    FakeXlPortState state{};
    std::deque<std::vector<uint8_t>> classic;  // 48-byte events
    std::deque<std::vector<uint8_t>> fd;       // 128-byte receive events
};

std::mutex mutex;
std::vector<Entry> entries;
std::map<std::string, int16_t> failures;
// All bits set means no restriction: the requested mask passes through the AND in xlOpenPort
// unchanged.
uint64_t grant_only = ~uint64_t{0};
int driver_opens = 0, driver_closes = 0;
// Not put back by fake_xl_reset, so a handle kept from before a reset does not match a port opened
// later.
int32_t next_port = 7;
Port port;

// Copies exactly sizeof(T) bytes in host byte order, so the argument's type fixes the field width.
// Callers therefore spell it out, as in uint16_t{0x0400}; a plain literal would write four bytes.
template <typename T>
void put(uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
}
// Reads through memcpy because the offset may be unaligned for T.
template <typename T>
T get(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Returns 0 both for an entry that was never set and for one that was cleared. The caller must
// hold the lock.
int16_t failure(const char* entry) {
    const auto it = failures.find(entry);
    return it == failures.end() ? 0 : it->second;
}

// A closed port keeps its number, so the open flag has to be tested as well as the handle.
bool port_ok(int32_t handle) { return port.state.open && port.state.port == handle; }

// A receive call's port check: a read of the port after its close is counted.
bool read_port_ok(int32_t handle) {
    if (port_ok(handle)) return true;
    // Matches only the latest port: after port 7 closes, a read on 7 is counted, but once port 8
    // is open a read on 7 is merely refused.
    if (port.state.port == handle) ++port.state.reads_after_close;
    return false;
}

#ifndef FAKE_XLAPI_MINIMAL
// Takes the lock itself, so the exported setters that call it must not hold it. It notes which
// setter succeeded last, which lets a test see the entry point the program chose in each library
// variant.
int16_t set_bitrate(const char* setter, int32_t handle, uint32_t bitrate) {
    std::lock_guard lock(mutex);
    if (!port_ok(handle)) return kInvalidPort;
    if (int16_t status = failure(setter)) return status;
    std::snprintf(port.state.bitrate_setter, sizeof port.state.bitrate_setter, "%s", setter);
    port.state.bitrate = bitrate;
    return 0;
}
#endif

}  // namespace

EXPORT void fake_xl_reset(void) {
    std::lock_guard lock(mutex);
    entries.clear();
    failures.clear();
    grant_only = ~uint64_t{0};
    driver_opens = driver_closes = 0;
    // Replacing the port drops its queued events and makes its handle invalid, even if it was
    // still open.
    port = Port{};
}

EXPORT void fake_xl_add_channel(const char* name, uint8_t hardware_type, uint8_t hardware_index,
                                uint8_t hardware_channel, uint16_t transceiver, uint8_t channel_index,
                                uint32_t capabilities, uint32_t bus_capabilities, uint32_t serial, uint32_t article) {
    std::lock_guard lock(mutex);
    Entry entry{};
    // Fills bytes 0 to 31, padding shorter names with zeros; the hardware type follows directly at
    // byte 32.
    std::strncpy(reinterpret_cast<char*>(entry.bytes), name, 32);
    entry.bytes[32] = hardware_type;
    entry.bytes[33] = hardware_index;
    entry.bytes[34] = hardware_channel;
    put(entry.bytes + 35, transceiver);
    entry.bytes[41] = channel_index;
    // The channel's access mask is derived from its index: index 3 gives 8. The 64-bit operand
    // keeps indexes from 32 to 63 valid.
    put(entry.bytes + 42, uint64_t{1} << channel_index);
    put(entry.bytes + 50, capabilities);
    put(entry.bytes + 54, bus_capabilities);
    put(entry.bytes + 147, serial);
    put(entry.bytes + 151, article);
    entries.push_back(entry);
}

EXPORT void fake_xl_fail(const char* entry_point, int16_t status) {
    std::lock_guard lock(mutex);
    failures[entry_point] = status;
}

EXPORT void fake_xl_grant_only(uint64_t mask) {
    std::lock_guard lock(mutex);
    grant_only = mask;
}

EXPORT void fake_xl_driver_open_count(int* opens, int* closes) {
    std::lock_guard lock(mutex);
    *opens = driver_opens;
    *closes = driver_closes;
}

EXPORT void fake_xl_push_message(uint32_t id, uint16_t flags, uint16_t dlc, const uint8_t* data, uint64_t time_ns) {
    std::lock_guard lock(mutex);
    // Starts as 48 zero bytes, so fields that are not written below read as zero. Byte 0 is the
    // event tag, and the message part begins at offset 16.
    std::vector<uint8_t> event(48, 0);
    event[0] = 1;
    put(event.data() + 8, time_ns);
    put(event.data() + 16, id);
    put(event.data() + 20, flags);
    put(event.data() + 22, dlc);
    // Copies eight bytes whatever `dlc` says, so the caller's buffer must hold at least eight.
    std::memcpy(event.data() + 32, data, 8);
    // Goes to the current port. xlOpenPort starts with empty queues, so an event has to be pushed
    // after the open to be received.
    port.classic.push_back(std::move(event));
}

EXPORT void fake_xl_push_chip_state(uint8_t bus_status, uint8_t tx_errors, uint8_t rx_errors, uint64_t time_ns) {
    std::lock_guard lock(mutex);
    std::vector<uint8_t> event(48, 0);
    // Tag 4 tells the reader that the bytes from 16 on hold a bus status and two error counters
    // instead of a message.
    event[0] = 4;
    put(event.data() + 8, time_ns);
    event[16] = bus_status;
    event[17] = tx_errors;
    event[18] = rx_errors;
    port.classic.push_back(std::move(event));
}

EXPORT void fake_xl_push_fd_message(uint32_t can_id, uint32_t message_flags, uint8_t dlc, const uint8_t* data,
                                    uint64_t time_ns) {
    std::lock_guard lock(mutex);
    // FD events have their own layout: the 16-bit tag is at 4, the time at 24, and the
    // tag-specific part starts at 32.
    std::vector<uint8_t> event(128, 0);
    put(event.data() + 0, uint32_t{128});
    put(event.data() + 4, uint16_t{0x0400});
    put(event.data() + 24, time_ns);
    put(event.data() + 32, can_id);
    put(event.data() + 36, message_flags);
    event[58] = dlc;
    // All 64 data bytes are copied whatever the DLC, so the caller must supply a full-size buffer.
    std::memcpy(event.data() + 64, data, 64);
    port.fd.push_back(std::move(event));
}

// The caller chooses the tag, so this one function can queue different kinds of error event; the
// code goes in the first byte of the tag-specific part.
EXPORT void fake_xl_push_fd_error(uint16_t tag, uint8_t error_code, uint64_t time_ns) {
    std::lock_guard lock(mutex);
    std::vector<uint8_t> event(128, 0);
    put(event.data() + 4, tag);
    put(event.data() + 24, time_ns);
    event[32] = error_code;
    port.fd.push_back(std::move(event));
}

EXPORT void fake_xl_push_fd_chip_state(uint8_t bus_status, uint8_t tx_errors, uint8_t rx_errors, uint64_t time_ns) {
    std::lock_guard lock(mutex);
    std::vector<uint8_t> event(128, 0);
    put(event.data() + 4, uint16_t{0x0409});
    put(event.data() + 24, time_ns);
    event[32] = bus_status;
    event[33] = tx_errors;
    event[34] = rx_errors;
    port.fd.push_back(std::move(event));
}

EXPORT void fake_xl_port_state(FakeXlPortState* state) {
    std::lock_guard lock(mutex);
    *state = port.state;
}

// ---- the library's own entry points ----

EXPORT int16_t xlOpenDriver(void) {
    std::lock_guard lock(mutex);
    // A failed open is not counted, so a test can compare opens with closes to see whether each
    // successful open was paired.
    if (int16_t status = failure("xlOpenDriver")) return status;
    ++driver_opens;
    return 0;
}

EXPORT int16_t xlCloseDriver(void) {
    std::lock_guard lock(mutex);
    ++driver_closes;
    return 0;
}

EXPORT int16_t xlGetDriverConfig(void* config) {
    std::lock_guard lock(mutex);
    if (int16_t status = failure("xlGetDriverConfig")) return status;
    auto* bytes = static_cast<uint8_t*>(config);
    // The count is at offset 4 and entries follow from 48 in steps of 227, so the second starts at
    // 275. The caller's buffer must have room for all of them.
    put(bytes + 4, static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) std::memcpy(bytes + 48 + i * 227, entries[i].bytes, 227);
    return 0;
}

EXPORT int16_t xlOpenPort(int32_t* handle, char* user_name, uint64_t access_mask, uint64_t* permission_mask,
                          uint32_t receive_queue_size, uint32_t interface_version, uint32_t bus_type) {
    std::lock_guard lock(mutex);
    if (int16_t status = failure("xlOpenPort")) return status;
    // Reached only when no failure is injected, so a failed open leaves the previous port and its
    // state alone. A successful one replaces them.
    port = Port{};
    port.state.open = 1;
    port.state.port = next_port++;
    std::snprintf(port.state.user_name, sizeof port.state.user_name, "%s", user_name);
    port.state.access_mask = access_mask;
    // The mask is read as the request and written back as the grant: asking for 3 with grant_only
    // at 1 returns 1. The call still succeeds, so the program has to look at the mask to notice a
    // refusal.
    port.state.granted_mask = *permission_mask & grant_only;
    port.state.receive_queue_size = receive_queue_size;
    port.state.interface_version = interface_version;
    port.state.bus_type = bus_type;
    *permission_mask = port.state.granted_mask;
    *handle = port.state.port;
    return 0;
}

EXPORT int16_t xlClosePort(int32_t handle) {
    std::lock_guard lock(mutex);
    if (!port_ok(handle)) return kInvalidPort;
    // The number and the recorded state stay, so reads after the close can be counted and tests
    // can still inspect the port.
    port.state.open = 0;
    return 0;
}

EXPORT int16_t xlActivateChannel(int32_t handle, uint64_t, uint32_t, uint32_t flags) {
    std::lock_guard lock(mutex);
    if (!port_ok(handle)) return kInvalidPort;
    if (int16_t status = failure("xlActivateChannel")) return status;
    port.state.activated = 1;
    port.state.activate_flags = flags;
    return 0;
}

EXPORT int16_t xlReceive(int32_t handle, uint32_t* count, void* events) {
    std::lock_guard lock(mutex);
    if (!read_port_ok(handle)) return kInvalidPort;
    // `count` is the capacity on entry and the number delivered on return. With three events
    // queued and a capacity of two, calls deliver two, then one, then report an empty queue.
    uint32_t delivered = 0;
    while (delivered < *count && !port.classic.empty()) {
        std::memcpy(static_cast<uint8_t*>(events) + delivered * 48, port.classic.front().data(), 48);
        port.classic.pop_front();
        ++delivered;
    }
    *count = delivered;
    return delivered == 0 ? kQueueEmpty : 0;
}

EXPORT int16_t xlCanTransmit(int32_t handle, uint64_t, uint32_t* count, void* events) {
    std::lock_guard lock(mutex);
    if (!port_ok(handle)) return kInvalidPort;
    if (int16_t status = failure("xlCanTransmit")) return status;
    const auto* event = static_cast<const uint8_t*>(events);
    // The total grows by the whole batch, but the fields below are taken from its first event
    // only.
    port.state.transmitted += static_cast<int>(*count);
    port.state.last_tag = event[0];
    port.state.last_channel_index = event[1];
    port.state.last_transaction_id = get<uint16_t>(event + 2);
    port.state.last_port_handle = get<uint16_t>(event + 4);
    port.state.last_time = get<uint64_t>(event + 8);
    port.state.last_id = get<uint32_t>(event + 16);
    port.state.last_message_flags = get<uint16_t>(event + 20);
    port.state.last_dlc = get<uint16_t>(event + 22);
    // Clears all 64 bytes before copying eight, so data from an earlier FD transmit cannot show up
    // behind a classic payload.
    std::memset(port.state.last_data, 0, 64);
    std::memcpy(port.state.last_data, event + 32, 8);
    return 0;
}

EXPORT int16_t xlCanTransmitEx(int32_t handle, uint64_t, uint32_t count, uint32_t* sent, void* events) {
    std::lock_guard lock(mutex);
    if (!port_ok(handle)) return kInvalidPort;
    if (int16_t status = failure("xlCanTransmitEx")) {
        *sent = 0;
        return status;
    }
    // FD transmit events place their fields differently from classic ones: the channel index is at
    // 4 instead of 1 and the id at 8 instead of 16. The id, flags, DLC and data share the state
    // fields used by xlCanTransmit.
    const auto* event = static_cast<const uint8_t*>(events);
    port.state.transmitted += static_cast<int>(count);
    port.state.last_fd_tag = get<uint16_t>(event + 0);
    port.state.last_fd_transaction_id = get<uint16_t>(event + 2);
    port.state.last_channel_index = event[4];
    port.state.last_id = get<uint32_t>(event + 8);
    port.state.last_message_flags = get<uint32_t>(event + 12);
    port.state.last_dlc = event[16];
    std::memcpy(port.state.last_data, event + 24, 64);
    *sent = count;
    return 0;
}

#ifndef FAKE_XLAPI_MINIMAL
#ifdef FAKE_XLAPI_LEGACY
EXPORT int16_t xlCanSetBaudrate(int32_t handle, uint64_t, uint32_t bitrate) {
    return set_bitrate("xlCanSetBaudrate", handle, bitrate);
}
#else
EXPORT int16_t xlCanSetChannelBitrate(int32_t handle, uint64_t, uint32_t bitrate) {
    return set_bitrate("xlCanSetChannelBitrate", handle, bitrate);
}

EXPORT int16_t xlCanSetBitrate(int32_t handle, uint64_t, uint32_t bitrate) {
    return set_bitrate("xlCanSetBitrate", handle, bitrate);
}
#endif

// This entry point receives no port handle, so the current port's number is used; with no port
// open the call is refused as invalid.
EXPORT int16_t xlCanSetChannelConfiguration(uint64_t, uint32_t bitrate, uint32_t) {
    return set_bitrate("xlCanSetChannelConfiguration", port.state.port, bitrate);
}

// The two mode arguments are ignored; a test can see only how often the call was made.
EXPORT int16_t xlCanSetReceiveMode(int32_t handle, uint8_t, uint8_t) {
    std::lock_guard lock(mutex);
    if (!port_ok(handle)) return kInvalidPort;
    ++port.state.receive_mode_calls;
    return 0;
}

EXPORT int16_t xlCanFdSetConfiguration(int32_t handle, uint64_t, void* configuration) {
    std::lock_guard lock(mutex);
    if (!port_ok(handle)) return kInvalidPort;
    if (int16_t status = failure("xlCanFdSetConfiguration")) return status;
    const auto* bytes = static_cast<const uint8_t*>(configuration);
    port.state.fd_configured = 1;
    // Eight consecutive 32-bit values from offset 0, kept in the order the program laid them out;
    // the eight bytes after them are recorded separately.
    for (int i = 0; i < 8; ++i) port.state.fd_values[i] = get<uint32_t>(bytes + 4 * i);
    std::memcpy(port.state.fd_reserved, bytes + 32, 8);
    return 0;
}

#ifndef FAKE_XLAPI_LEGACY
// Delivers one 128-byte event per call and has no count argument, unlike xlReceive, so the program
// must call it until the queue is empty.
EXPORT int16_t xlCanReceive(int32_t handle, void* event) {
    std::lock_guard lock(mutex);
    if (!read_port_ok(handle)) return kInvalidPort;
    if (port.fd.empty()) return kQueueEmpty;
    std::memcpy(event, port.fd.front().data(), 128);
    port.fd.pop_front();
    return 0;
}
#endif
#endif
