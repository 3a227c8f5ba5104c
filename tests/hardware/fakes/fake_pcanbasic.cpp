// A stand-in for PCAN-Basic that plays attached USB channels. Built as
// libpcanbasic.so for the back-end and discovery tests.
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake_pcanbasic.h"

// C linkage keeps the entry-point names unmangled and default visibility keeps them in the dynamic
// symbol table, so dlsym finds them by plain name.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// These four are the only statuses the fake produces by itself. Any other non-zero result was set
// through fake_pcan_fail or, for a read, carried in a status message's payload.
constexpr uint32_t kQueueEmpty = 0x20;
constexpr uint32_t kNotInitialized = 0x40000;
constexpr uint32_t kInUse = 0x8000000;
constexpr uint32_t kIllegalParameter = 0x4000000;

// One record serves both read calls: `length` is handed out as a byte count by CAN_Read and as a
// DLC code by CAN_ReadFD, and the payload is stored at full CAN FD size either way.
struct Queued {
    uint32_t id;
    uint8_t type;
    uint8_t length;
    uint8_t data[64];
    uint64_t time_us;
};

// A status message is read with its status as the read's result, as the
// library reports bus states.
uint32_t read_result(const Queued& queued) {
    // Type bit 0x80 marks a status message, whose first four payload bytes hold the status, most
    // significant first: 00 04 00 00 gives 0x40000.
    if ((queued.type & 0x80) == 0) return 0;
    return (uint32_t{queued.data[0]} << 24) | (uint32_t{queued.data[1]} << 16) | (uint32_t{queued.data[2]} << 8) |
           queued.data[3];
}

// The record is filled by byte offset in fake_pcan_add_channel and copied out unchanged by
// CAN_GetValue, so both must agree on 52 bytes per channel.
struct ChannelInfo {
    uint8_t bytes[52];
};

// Entries appear on first use, also by a push or a state query, so being in the map does not mean
// being initialized; `state.initialized` decides that.
struct Channel {
    FakePcanChannelState state{};
    std::deque<Queued> queue;
};

// Guards the three containers below. The helpers in this namespace take no lock themselves: their
// callers already hold it, and locking this non-recursive mutex twice would hang.
std::mutex mutex;
std::vector<ChannelInfo> attached;
std::map<uint16_t, Channel> channels;
std::map<std::string, uint32_t> failures;

// An entry set back to 0 and one that was never set give the same result, so clearing a failure
// needs no erase.
uint32_t failure(const std::string& entry) {
    const auto it = failures.find(entry);
    return it == failures.end() ? 0 : it->second;
}

// Looks up with find, so a call on an unknown handle is refused without creating a channel. The
// pointer may be used only while the lock is held, because a reset destroys the map's entries.
Channel* initialized(uint16_t handle) {
    const auto it = channels.find(handle);
    return it == channels.end() || !it->second.state.initialized ? nullptr : &it->second;
}

// Shared by both initialize calls. The injected failure comes first, so a failed call changes
// neither the channel nor its call count.
uint32_t initialize(uint16_t handle, const char* entry) {
    if (uint32_t status = failure(entry)) return status;
    Channel& channel = channels[handle];
    if (channel.state.initialized) return kInUse;
    // Everything from the last session is wiped except the two call counters, so after open, close
    // and open again a test sees initialize_calls at 2.
    const FakePcanChannelState previous = channel.state;
    channel.state = {};
    channel.state.initialize_calls = previous.initialize_calls + 1;
    channel.state.uninitialize_calls = previous.uninitialize_calls;
    channel.state.initialized = 1;
    // Messages pushed before the initialize call are dropped here, so a test has to push after it.
    channel.queue.clear();
    return 0;
}

// A template because the classic and FD records name their length field differently and carry 8 or
// 64 data bytes. Only `size` bytes are copied, so a classic write leaves bytes 8 to 63 of
// `last_data` as they were.
template <typename Message>
void record_write(Channel& channel, const Message& message, uint8_t length_or_dlc, const uint8_t* data, size_t size) {
    channel.state.written += 1;
    channel.state.last_id = message.id;
    channel.state.last_type = message.type;
    channel.state.last_length_or_dlc = length_or_dlc;
    std::memcpy(channel.state.last_data, data, size);
}

// The caller passes a pointer to its own structure, so field order and sizes here are a binary
// contract, as they are for the two structures below.
struct Message {
    uint32_t id;
    uint8_t type;
    uint8_t length;
    uint8_t data[8];
};
// The time in microseconds is micros + 1000 * (millis + 2^32 * millis_overflow).
struct Timestamp {
    uint32_t millis;
    uint16_t millis_overflow;
    uint16_t micros;
};
struct MessageFd {
    uint32_t id;
    uint8_t type;
    uint8_t dlc;
    uint8_t data[64];
};

}  // namespace

EXPORT void fake_pcan_reset(void) {
    std::lock_guard lock(mutex);
    attached.clear();
    channels.clear();
    failures.clear();
}

EXPORT void fake_pcan_add_channel(uint16_t handle, uint8_t device_type, uint8_t controller, uint32_t features,
                                  const char* device_name, uint32_t device_id) {
    std::lock_guard lock(mutex);
    ChannelInfo info{};
    std::memcpy(info.bytes + 0, &handle, 2);
    info.bytes[2] = device_type;
    info.bytes[3] = controller;
    std::memcpy(info.bytes + 4, &features, 4);
    // At most 32 characters are copied, into bytes 8 to 39. Byte 40 stays zero from the
    // initializer, so even a 32-character name ends in a terminator.
    std::strncpy(reinterpret_cast<char*>(info.bytes + 8), device_name, 32);
    std::memcpy(info.bytes + 44, &device_id, 4);
    attached.push_back(info);
}

EXPORT void fake_pcan_fail(const char* entry_point, uint32_t status) {
    std::lock_guard lock(mutex);
    failures[entry_point] = status;
}

EXPORT void fake_pcan_push(uint16_t handle, uint32_t id, uint8_t type, uint8_t length, const uint8_t* data,
                           uint64_t time_us) {
    std::lock_guard lock(mutex);
    Queued queued{id, type, length, {}, time_us};
    // Copies 64 bytes whatever `length` says, so the caller's buffer must be that large even for a
    // short classic message.
    std::memcpy(queued.data, data, 64);
    channels[handle].queue.push_back(queued);
}

EXPORT void fake_pcan_channel_state(uint16_t handle, FakePcanChannelState* state) {
    std::lock_guard lock(mutex);
    *state = channels[handle].state;
}

// ---- the library's own entry points ----

EXPORT uint32_t CAN_Initialize(uint16_t handle, uint16_t bitrate, uint8_t, uint32_t, uint16_t) {
    std::lock_guard lock(mutex);
    const uint32_t status = initialize(handle, "CAN_Initialize");
    // Recorded only on success, so a refused second initialize leaves the running session's bit
    // rate visible.
    if (status == 0) channels[handle].state.bitrate_code = bitrate;
    return status;
}

EXPORT uint32_t CAN_InitializeFD(uint16_t handle, char* bitrate) {
    std::lock_guard lock(mutex);
    const uint32_t status = initialize(handle, "CAN_InitializeFD");
    if (status == 0) std::snprintf(channels[handle].state.fd_bitrate, 256, "%s", bitrate);
    return status;
}

EXPORT uint32_t CAN_Uninitialize(uint16_t handle) {
    std::lock_guard lock(mutex);
    Channel* channel = initialized(handle);
    if (!channel) return kNotInitialized;
    // Only the flag and the counter change, so the last written message can still be inspected
    // after the close.
    channel->state.initialized = 0;
    channel->state.uninitialize_calls += 1;
    return 0;
}

EXPORT uint32_t CAN_Read(uint16_t handle, Message* message, Timestamp* stamp) {
    std::lock_guard lock(mutex);
    Channel* channel = initialized(handle);
    if (!channel) return kNotInitialized;
    // Checked before the queue is touched: a message survives an injected failure and is delivered
    // once the failure is cleared.
    if (uint32_t status = failure("CAN_Read")) return status;
    if (channel->queue.empty()) return kQueueEmpty;
    const Queued queued = channel->queue.front();
    channel->queue.pop_front();
    message->id = queued.id;
    message->type = queued.type;
    message->length = queued.length;
    std::memcpy(message->data, queued.data, 8);
    // 1234567 us becomes 1234 ms and 567 us; the overflow field becomes non-zero from 2^32 ms on.
    const uint64_t millis = queued.time_us / 1000;
    stamp->millis = static_cast<uint32_t>(millis);
    stamp->millis_overflow = static_cast<uint16_t>(millis >> 32);
    stamp->micros = static_cast<uint16_t>(queued.time_us % 1000);
    return read_result(queued);
}

EXPORT uint32_t CAN_ReadFD(uint16_t handle, MessageFd* message, uint64_t* stamp) {
    std::lock_guard lock(mutex);
    Channel* channel = initialized(handle);
    if (!channel) return kNotInitialized;
    if (uint32_t status = failure("CAN_ReadFD")) return status;
    if (channel->queue.empty()) return kQueueEmpty;
    const Queued queued = channel->queue.front();
    channel->queue.pop_front();
    message->id = queued.id;
    message->type = queued.type;
    message->dlc = queued.length;
    std::memcpy(message->data, queued.data, 64);
    *stamp = queued.time_us;
    return read_result(queued);
}

EXPORT uint32_t CAN_Write(uint16_t handle, Message* message) {
    std::lock_guard lock(mutex);
    auto it = channels.find(handle);
    if (it == channels.end() || !it->second.state.initialized) return kNotInitialized;
    if (uint32_t status = failure("CAN_Write")) return status;
    record_write(it->second, *message, message->length, message->data, 8);
    return 0;
}

EXPORT uint32_t CAN_WriteFD(uint16_t handle, MessageFd* message) {
    std::lock_guard lock(mutex);
    auto it = channels.find(handle);
    if (it == channels.end() || !it->second.state.initialized) return kNotInitialized;
    if (uint32_t status = failure("CAN_WriteFD")) return status;
    record_write(it->second, *message, message->dlc, message->data, 64);
    return 0;
}

EXPORT uint32_t CAN_SetValue(uint16_t handle, uint8_t parameter, void* buffer, uint32_t size) {
    std::lock_guard lock(mutex);
    Channel* channel = initialized(handle);
    if (!channel) return kNotInitialized;
    char name[32];
    // The parameter is part of the failure key, in upper-case hex without padding, so a test can
    // fail 0x1E and leave 0x20 working.
    std::snprintf(name, sizeof name, "CAN_SetValue:0x%X", parameter);
    if (uint32_t status = failure(name)) return status;
    if (size != 4) return kIllegalParameter;
    uint32_t value = 0;
    std::memcpy(&value, buffer, 4);
    if (parameter == 0x1E) channel->state.allow_status = value;
    else if (parameter == 0x20) channel->state.allow_error = value;
    else return kIllegalParameter;
    return 0;
}

EXPORT uint32_t CAN_GetValue(uint16_t handle, uint8_t parameter, void* buffer, uint32_t size) {
    std::lock_guard lock(mutex);
    char name[32];
    std::snprintf(name, sizeof name, "CAN_GetValue:0x%X", parameter);
    if (uint32_t status = failure(name)) return status;
    // The queries below are answered on handle 0 and need no initialized channel, so discovery
    // works before anything is opened.
    if (handle != 0) return kIllegalParameter;
    if (parameter == 0x2A) {
        if (size != 4) return kIllegalParameter;
        const uint32_t count = static_cast<uint32_t>(attached.size());
        std::memcpy(buffer, &count, 4);
        return 0;
    }
    if (parameter == 0x2B) {
        // The caller asks for the count first and sizes its buffer from it: three channels need
        // 156 bytes. A larger buffer is accepted and its tail is left untouched.
        if (size < attached.size() * 52) return kIllegalParameter;
        for (size_t i = 0; i < attached.size(); ++i) std::memcpy(static_cast<uint8_t*>(buffer) + i * 52, attached[i].bytes, 52);
        return 0;
    }
    return kIllegalParameter;
}
