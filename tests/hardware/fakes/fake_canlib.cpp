// A stand-in for the Kvaser CANlib library that plays a set of channels.
// Built as libcanlib.so.1 (and, without the newer entry points, as a legacy
// libcanlib.so) for the back-end tests.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake_canlib.h"

// C linkage keeps the names unmangled so that dlsym finds them, and default visibility exports
// them even when the build hides symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Holds at most 64 data bytes, while length keeps the number the test gave, which may be larger.
struct Message {
    long id;
    std::vector<uint8_t> data;
    unsigned int length;
    unsigned int flags;
    unsigned long time;
};

// A channel is known by its position in the vector. Its queue is separate from its state, so
// messages pushed before opening survive the reset that opening does.
struct Channel {
    uint32_t card_type, card_number, channel_on_card, capabilities;
    uint64_t serial, ean;
    // Tells a channel without a name, whose name query fails, from one with an empty name.
    bool has_name;
    std::string name;
    FakeCanlibChannelState state{};
    std::deque<Message> queue;
};

// Keeps handles apart from indices: channel 0 opens as handle 10. Passing index 0 where a handle
// is due works out as index -10 and is refused.
constexpr int kHandleBase = 10;

// Guards all the state below. The two helpers do not lock it themselves, so their callers must
// hold it.
std::mutex mutex;
std::condition_variable arrived;
std::vector<Channel> channels;
// Keyed by entry point name, or by "canGetChannelData:" and the item number for a single item. An
// entry stays in force until it is overwritten or the fake is reset.
std::map<std::string, int> failures;
FakeCanlibCounters counters{};

// Returns 0 when nothing is set, so setting a status of 0 switches a failure off again.
int failure(const char* entry) {
    const auto it = failures.find(entry);
    return it == failures.end() ? 0 : it->second;
}

// Returns null for a handle out of range or a channel that is not open. The pointer goes stale
// once a channel is added or the fake is reset, so it must not be kept after the lock is released.
Channel* channel_of(int handle) {
    const int index = handle - kHandleBase;
    if (index < 0 || index >= static_cast<int>(channels.size()) || !channels[static_cast<std::size_t>(index)].state.open) return nullptr;
    return &channels[static_cast<std::size_t>(index)];
}

}  // namespace

EXPORT void fake_canlib_reset(void) {
    std::lock_guard lock(mutex);
    channels.clear();
    failures.clear();
    counters = {};
}

EXPORT void fake_canlib_add_channel(uint32_t card_type, uint32_t card_number, uint32_t channel_on_card, uint64_t serial,
                                    uint64_t ean, uint32_t capabilities, const char* name) {
    std::lock_guard lock(mutex);
    // The values follow the member order of Channel, so reordering its fields means changing this
    // line too.
    Channel channel{card_type, card_number, channel_on_card, capabilities, serial, ean, name != nullptr,
                    name ? name : "", {}, {}};
    channels.push_back(std::move(channel));
}

EXPORT void fake_canlib_fail(const char* entry_point, int status) {
    std::lock_guard lock(mutex);
    failures[entry_point] = status;
}

EXPORT void fake_canlib_push_message(int channel, long id, const uint8_t* data, unsigned int length, unsigned int flags,
                                     unsigned long time) {
    {
        // The inner block releases the lock before the notification, so a woken reader can take it
        // at once.
        std::lock_guard lock(mutex);
        // A length of 100 copies 64 bytes but is still reported as 100. The caller's buffer must
        // hold the smaller of the two.
        Message message{id, std::vector<uint8_t>(data, data + std::min(length, 64U)), length, flags, time};
        // Takes a channel index, and the channel need not be open. An unknown index throws.
        channels.at(static_cast<std::size_t>(channel)).queue.push_back(std::move(message));
    }
    arrived.notify_all();
}

EXPORT void fake_canlib_channel_state(int channel, FakeCanlibChannelState* state) {
    std::lock_guard lock(mutex);
    *state = channels.at(static_cast<std::size_t>(channel)).state;
}

EXPORT void fake_canlib_counters(FakeCanlibCounters* out) {
    std::lock_guard lock(mutex);
    *out = counters;
}

// ---- the library's own entry points ----

EXPORT void canInitializeLibrary(void) {
    std::lock_guard lock(mutex);
    ++counters.initialize_calls;
}

#ifndef FAKE_CANLIB_LEGACY
// Left out of the legacy build, so looking it up there fails. The separate counters show which way
// of enumerating was used.
EXPORT int canEnumHardwareEx(int* channel_count) {
    std::lock_guard lock(mutex);
    ++counters.enum_ex_calls;
    if (channel_count) *channel_count = static_cast<int>(channels.size());
    return 0;
}
#endif

EXPORT int canEnumHardware(void) {
    std::lock_guard lock(mutex);
    ++counters.enum_calls;
    return 0;
}

EXPORT int canGetNumberOfChannels(int* channel_count) {
    std::lock_guard lock(mutex);
    if (int status = failure("canGetNumberOfChannels")) return status;
    *channel_count = static_cast<int>(channels.size());
    return 0;
}

// Works on closed channels too, as it goes by index. Returns -1 for an unknown index or item, -3
// for a buffer that is too small and -7 for a channel without a name.
EXPORT int canGetChannelData(int index, int item, void* buffer, size_t buffer_size) {
    std::lock_guard lock(mutex);
    if (index < 0 || index >= static_cast<int>(channels.size())) return -1;
    // The item number is part of the key, so one query can fail while the others work:
    // "canGetChannelData:13" hits only the name.
    const std::string failing = "canGetChannelData:" + std::to_string(item);
    if (int status = failure(failing.c_str())) return status;
    const Channel& channel = channels[static_cast<std::size_t>(index)];
    // Copies the whole value or nothing, so a short buffer is left untouched.
    const auto put = [&](const void* value, size_t size) {
        if (buffer_size < size) return -3;
        std::memcpy(buffer, value, size);
        return 0;
    };
    switch (item) {
        case 1: return put(&channel.capabilities, 4);
        case 4: return put(&channel.card_type, 4);
        case 5: return put(&channel.card_number, 4);
        case 6: return put(&channel.channel_on_card, 4);
        case 7: return put(&channel.serial, 8);
        case 11: return put(&channel.ean, 8);
        case 13:
            if (!channel.has_name) return -7;
            // The count includes the terminator, so "abc" takes 4 bytes. It is capped at the
            // buffer size, so the size check in put cannot refuse a name.
            return put(channel.name.c_str(), std::min(channel.name.size() + 1, buffer_size));
        default: return -1;
    }
}

EXPORT int canOpenChannel(int index, int flags) {
    std::lock_guard lock(mutex);
    if (int status = failure("canOpenChannel")) return status;
    if (index < 0 || index >= static_cast<int>(channels.size())) return -3;
    Channel& channel = channels[static_cast<std::size_t>(index)];
    // A channel can be open only once at a time; a second open needs a close first.
    if (channel.state.open) return -4;
    // Clears settings and written frames of an earlier session, so that a test reads only what
    // happened since this open. The message queue is kept.
    channel.state = {};
    channel.state.open = 1;
    channel.state.open_flags = flags;
    ++counters.open_handles;
    return kHandleBase + index;
}

EXPORT int canIoCtl(int handle, unsigned int function, void* buffer, unsigned int buffer_size) {
    std::lock_guard lock(mutex);
    Channel* channel = channel_of(handle);
    if (!channel) return -1;
    if (int status = failure("canIoCtl")) return status;
    // Records just this one request. Others also return 0 but leave no trace in the state.
    if (function == 6 && buffer_size == 4) std::memcpy(&channel->state.timer_scale, buffer, 4);
    return 0;
}

// The last two arguments are accepted and ignored; the rest are stored as given, with no range
// check.
EXPORT int canSetBusParams(int handle, long frequency, unsigned int tseg1, unsigned int tseg2, unsigned int sjw,
                           unsigned int, unsigned int) {
    std::lock_guard lock(mutex);
    Channel* channel = channel_of(handle);
    if (!channel) return -1;
    if (int status = failure("canSetBusParams")) return status;
    channel->state.frequency = frequency;
    channel->state.tseg1 = tseg1;
    channel->state.tseg2 = tseg2;
    channel->state.sjw = sjw;
    return 0;
}

#ifndef FAKE_CANLIB_LEGACY
EXPORT int canSetBusParamsFd(int handle, long frequency, unsigned int tseg1, unsigned int tseg2, unsigned int sjw) {
    std::lock_guard lock(mutex);
    Channel* channel = channel_of(handle);
    if (!channel) return -1;
    if (int status = failure("canSetBusParamsFd")) return status;
    // Lets a test tell that the FD parameters were set at all, apart from their values.
    channel->state.fd_params_set = 1;
    channel->state.fd_frequency = frequency;
    channel->state.fd_tseg1 = tseg1;
    channel->state.fd_tseg2 = tseg2;
    channel->state.fd_sjw = sjw;
    return 0;
}
#endif

EXPORT int canSetBusOutputControl(int handle, unsigned int driver_type) {
    std::lock_guard lock(mutex);
    Channel* channel = channel_of(handle);
    if (!channel) return -1;
    if (int status = failure("canSetBusOutputControl")) return status;
    channel->state.output_control = driver_type;
    return 0;
}

EXPORT int canBusOn(int handle) {
    std::lock_guard lock(mutex);
    Channel* channel = channel_of(handle);
    if (!channel) return -1;
    if (int status = failure("canBusOn")) return status;
    channel->state.bus_on = 1;
    return 0;
}

// Does not consult the failure table, so a failure set for this name has no effect.
EXPORT int canBusOff(int handle) {
    std::lock_guard lock(mutex);
    Channel* channel = channel_of(handle);
    if (!channel) return -1;
    channel->state.bus_on = 0;
    return 0;
}

// A second close finds no open channel and returns -1, so open_handles drops only once per open.
// Settings and the last written frame stay readable until the next open.
EXPORT int canClose(int handle) {
    std::lock_guard lock(mutex);
    Channel* channel = channel_of(handle);
    if (!channel) return -1;
    channel->state.open = 0;
    channel->state.bus_on = 0;
    --counters.open_handles;
    return 0;
}

EXPORT int canReadWait(int handle, long* id, void* data, unsigned int* length, unsigned int* flags, unsigned long* time,
                       unsigned long timeout_ms) {
    std::unique_lock lock(mutex);
    Channel* channel = channel_of(handle);
    if (!channel) return -1;
    if (int status = failure("canReadWait")) return status;
    // The wait releases the lock, so other entry points can run meanwhile. The handle is looked up
    // again on each check because the channel may have been closed or removed.
    const bool got = arrived.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        Channel* current = channel_of(handle);
        return current == nullptr || !current->queue.empty();
    });
    // The pointer from before the wait may be stale by now. A closed channel is reported as -1
    // even if the wait also timed out; an open one with nothing queued gives -2.
    channel = channel_of(handle);
    if (!channel) return -1;
    if (!got) return -2;
    Message message = std::move(channel->queue.front());
    channel->queue.pop_front();
    *id = message.id;
    // Copies the stored bytes, up to 64, even where the reported length is larger. The check
    // avoids handing memcpy the possibly null pointer of an empty vector.
    if (!message.data.empty()) std::memcpy(data, message.data.data(), message.data.size());
    *length = message.length;
    *flags = message.flags;
    *time = message.time;
    return 0;
}

#ifndef FAKE_CANLIB_LEGACY
// Keeps a count and the last frame only, and does not put the frame in the receive queue. The data
// must be readable for the given length, up to 64 bytes, whatever the flags say.
EXPORT int canWrite(int handle, long id, void* data, unsigned int length, unsigned int flags) {
    std::lock_guard lock(mutex);
    Channel* channel = channel_of(handle);
    if (!channel) return -1;
    if (int status = failure("canWrite")) return status;
    channel->state.written += 1;
    channel->state.last_id = id;
    channel->state.last_length = length;
    channel->state.last_flags = flags;
    // Cleared first so that a short frame does not show bytes left over from a longer one.
    std::memset(channel->state.last_data, 0, sizeof channel->state.last_data);
    std::memcpy(channel->state.last_data, data, std::min(length, 64U));
    return 0;
}
#endif
