/* Test-only control interface of the fake Kvaser CANlib library. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FakeCanlibChannelState {
    int open;
    int bus_on;
    int open_flags;
    long frequency;
    unsigned int tseg1, tseg2, sjw;
    int fd_params_set;
    long fd_frequency;
    unsigned int fd_tseg1, fd_tseg2, fd_sjw;
    unsigned int output_control;
    unsigned int timer_scale;
    int written;
    long last_id;
    unsigned int last_length;
    unsigned int last_flags;
    uint8_t last_data[64];
} FakeCanlibChannelState;

typedef struct FakeCanlibCounters {
    int initialize_calls;
    int enum_ex_calls;
    int enum_calls;
    int open_handles;
} FakeCanlibCounters;

/* Forgets every channel, message, failure and counter. */
void fake_canlib_reset(void);
/* Adds a channel; a null name makes the channel-name read fail. */
void fake_canlib_add_channel(uint32_t card_type, uint32_t card_number, uint32_t channel_on_card, uint64_t serial,
                             uint64_t ean, uint32_t capabilities, const char* name);
/* Makes every later call of the named entry point return `status` (0 clears it). */
void fake_canlib_fail(const char* entry_point, int status);
/* Queues one received message on a channel (0-based index). */
void fake_canlib_push_message(int channel, long id, const uint8_t* data, unsigned int length, unsigned int flags,
                              unsigned long time);
void fake_canlib_channel_state(int channel, FakeCanlibChannelState* state);
void fake_canlib_counters(FakeCanlibCounters* counters);

#ifdef __cplusplus
}
#endif
