/*
 * Lets a test steer the fake vendor libraries and read back what a back end did to them. Each
 * wrapper loads one library, looks up its control functions and resets it, throwing if the file or
 * a function is missing. Loading the same file twice in one process gives the same copy, so a back
 * end that opens it shares the state set here. For the same reason a wrapper must be created
 * before the back end is set up, since a later one on the same file wipes that state.
 */
#pragma once

// Handles on the test-only controls of the three fake vendor libraries.

#include <cstdint>
#include <string_view>
#include <vector>

#include "can/frame.hpp"
#include "hardware/fake_driver.hpp"
#include "hardware/fakes/fake_canlib.h"
#include "hardware/fakes/fake_pcanbasic.h"
#include "hardware/fakes/fake_xlapi.h"

namespace narvo::test {

// A remote request for `length` bytes, as a frame this program sends.
inline CanFrame remote_request(std::uint32_t id, std::uint8_t length) {
    // The length goes into dlc only; no data bytes are filled in, because a remote request carries
    // none.
    CanFrame frame;
    frame.id = id;
    frame.bus = 1;
    frame.is_remote = true;
    frame.dlc = length;
    return frame;
}

// A frame sent on an FD channel and how it must go on the bus: in the FD
// format, with the bit-rate switch, as a remote request; `length` counts its
// bytes (a remote request's the bytes it asks for).
struct FlaggedFrame {
    const char* name;
    CanFrame frame;
    bool fd = false;
    bool brs = false;
    bool remote = false;
    unsigned int length = 0;
};

// Builds the frames by copying and adding flags, so the bit-rate switch frame is also an FD frame.
// The 12-byte frame without a flag is expected in FD format, because a classic frame holds at most
// 8 bytes.
inline std::vector<FlaggedFrame> flagged_frames() {
    const std::vector<std::uint8_t> eight(8, 0x11);
    const std::vector<std::uint8_t> twelve(12, 0x22);
    const CanFrame classic = new_can_frame(0x10, eight, 1);
    CanFrame fd = classic;
    fd.is_fd = true;
    CanFrame brs = fd;
    brs.is_brs = true;
    // The top bit marks the id as extended; 0x18DAF110 would not fit in the 11 bits of a standard
    // id.
    CanFrame extended_brs = new_can_frame(0x18DAF110 | 0x80000000, twelve, 1);
    extended_brs.is_fd = extended_brs.is_brs = true;
    return {{"classic, 8 bytes", classic, false, false, false, 8},
            {"FD", fd, true, false, false, 8},
            {"FD with bit-rate switch", brs, true, true, false, 8},
            {"12 bytes, no flag", new_can_frame(0x10, twelve, 1), true, false, false, 12},
            {"extended FD with bit-rate switch", extended_brs, true, true, false, 12},
            {"remote request", remote_request(0x123, 4), false, false, true, 4}};
}

class FakeCanlib {
public:
    // Folder and file can be chosen so that a test can load another build of the library. That
    // build must still export all six control functions, or the constructor throws.
    explicit FakeCanlib(std::string_view folder = "kvaser", std::string_view file = "libcanlib.so.1")
        : library_(fake_driver_dir(folder) / file),
          reset(library_.fn<decltype(fake_canlib_reset)>("fake_canlib_reset")),
          add_channel(library_.fn<decltype(fake_canlib_add_channel)>("fake_canlib_add_channel")),
          fail(library_.fn<decltype(fake_canlib_fail)>("fake_canlib_fail")),
          push_message(library_.fn<decltype(fake_canlib_push_message)>("fake_canlib_push_message")),
          channel_state_fn(library_.fn<decltype(fake_canlib_channel_state)>("fake_canlib_channel_state")),
          counters_fn(library_.fn<decltype(fake_canlib_counters)>("fake_canlib_counters")) {
        // The library's state is global and can outlive a wrapper while something else keeps it
        // loaded, so each one starts by clearing it.
        reset();
    }
    // Takes the channel's index, not the handle canOpenChannel returns, and gives a snapshot that
    // does not follow later changes.
    FakeCanlibChannelState channel_state(int channel) const {
        FakeCanlibChannelState state{};
        channel_state_fn(channel, &state);
        return state;
    }
    FakeCanlibCounters counters() const {
        FakeCanlibCounters out{};
        counters_fn(&out);
        return out;
    }
    // The reported length is the size of the data; call push_message directly to report a
    // different one.
    void push(int channel, long id, std::vector<std::uint8_t> data, unsigned int flags, unsigned long time) const {
        push_message(channel, id, data.data(), static_cast<unsigned int>(data.size()), flags, time);
    }

private:
    // Must stay declared before the function pointers: members are initialised in declaration
    // order and the pointers are looked up through it. They are valid only while it keeps the
    // library loaded.
    FakeLibrary library_;

public:
    // The types come from the fake's header, so calls are checked against it, but the lookup
    // itself goes by name alone.
    decltype(fake_canlib_reset)* reset;
    decltype(fake_canlib_add_channel)* add_channel;
    decltype(fake_canlib_fail)* fail;
    decltype(fake_canlib_push_message)* push_message;
    decltype(fake_canlib_channel_state)* channel_state_fn;
    decltype(fake_canlib_counters)* counters_fn;
};

class FakePcan {
public:
    explicit FakePcan(std::string_view folder = "pcan")
        : library_(fake_driver_dir(folder) / "libpcanbasic.so"),
          reset(library_.fn<decltype(fake_pcan_reset)>("fake_pcan_reset")),
          add_channel(library_.fn<decltype(fake_pcan_add_channel)>("fake_pcan_add_channel")),
          fail(library_.fn<decltype(fake_pcan_fail)>("fake_pcan_fail")),
          push_fn(library_.fn<decltype(fake_pcan_push)>("fake_pcan_push")),
          state_fn(library_.fn<decltype(fake_pcan_channel_state)>("fake_pcan_channel_state")) {
        reset();
    }
    void push(std::uint16_t handle, std::uint32_t id, std::uint8_t type, std::uint8_t length,
              std::vector<std::uint8_t> data, std::uint64_t time_us) const {
        // The fake receives a bare pointer without a size, so it gets a full 64-byte buffer: 3
        // bytes become those 3 and 61 zeros. The length argument is passed on unchanged and may
        // differ from the data size.
        data.resize(64);
        push_fn(handle, id, type, length, data.data(), time_us);
    }
    FakePcanChannelState state(std::uint16_t handle) const {
        FakePcanChannelState out{};
        state_fn(handle, &out);
        return out;
    }

private:
    // Declared before the pointers because their lookups need it.
    FakeLibrary library_;

public:
    decltype(fake_pcan_reset)* reset;
    decltype(fake_pcan_add_channel)* add_channel;
    decltype(fake_pcan_fail)* fail;
    decltype(fake_pcan_push)* push_fn;
    decltype(fake_pcan_channel_state)* state_fn;
};

class FakeXl {
public:
    explicit FakeXl(std::string_view folder = "vector")
        : library_(fake_driver_dir(folder) / "libvxlapi64.so"),
          reset(library_.fn<decltype(fake_xl_reset)>("fake_xl_reset")),
          fail(library_.fn<decltype(fake_xl_fail)>("fake_xl_fail")),
          grant_only(library_.fn<decltype(fake_xl_grant_only)>("fake_xl_grant_only")),
          push_message_fn(library_.fn<decltype(fake_xl_push_message)>("fake_xl_push_message")),
          push_chip_state(library_.fn<decltype(fake_xl_push_chip_state)>("fake_xl_push_chip_state")),
          push_fd_message_fn(library_.fn<decltype(fake_xl_push_fd_message)>("fake_xl_push_fd_message")),
          push_fd_error(library_.fn<decltype(fake_xl_push_fd_error)>("fake_xl_push_fd_error")),
          push_fd_chip_state(library_.fn<decltype(fake_xl_push_fd_chip_state)>("fake_xl_push_fd_chip_state")),
          state_fn(library_.fn<decltype(fake_xl_port_state)>("fake_xl_port_state")) {
        reset();
    }
    void push_message(std::uint32_t id, std::uint16_t flags, std::uint16_t dlc, std::vector<std::uint8_t> data,
                      std::uint64_t time_ns) const {
        // Pads or cuts to the 8 bytes of a classic frame, whatever dlc says, so a test can send a
        // dlc that does not match the data.
        data.resize(8);
        push_message_fn(id, flags, dlc, data.data(), time_ns);
    }
    void push_fd_message(std::uint32_t id, std::uint32_t flags, std::uint8_t dlc, std::vector<std::uint8_t> data,
                         std::uint64_t time_ns) const {
        // The FD buffer is 64 bytes; dlc is passed on as given and not derived from the data.
        data.resize(64);
        push_fd_message_fn(id, flags, dlc, data.data(), time_ns);
    }
    FakeXlPortState state() const {
        FakeXlPortState out{};
        state_fn(&out);
        return out;
    }

private:
    // Declared first for the same reason as in the other wrappers: the lookups below run through
    // it.
    FakeLibrary library_;

public:
    decltype(fake_xl_reset)* reset;
    decltype(fake_xl_fail)* fail;
    decltype(fake_xl_grant_only)* grant_only;
    decltype(fake_xl_push_message)* push_message_fn;
    decltype(fake_xl_push_chip_state)* push_chip_state;
    decltype(fake_xl_push_fd_message)* push_fd_message_fn;
    decltype(fake_xl_push_fd_error)* push_fd_error;
    decltype(fake_xl_push_fd_chip_state)* push_fd_chip_state;
    decltype(fake_xl_port_state)* state_fn;
};

}  // namespace narvo::test
