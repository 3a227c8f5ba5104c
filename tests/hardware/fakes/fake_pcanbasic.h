/* Test-only control interface of the fake PCAN-Basic library. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FakePcanChannelState {
    int initialized;
    int initialize_calls;
    int uninitialize_calls;
    uint16_t bitrate_code;
    char fd_bitrate[256];
    uint32_t allow_status;
    uint32_t allow_error;
    int written;
    uint32_t last_id;
    uint8_t last_type;
    uint8_t last_length_or_dlc;
    uint8_t last_data[64];
} FakePcanChannelState;

void fake_pcan_reset(void);
/* Describes one attached channel as the attached-channels query reports it. */
void fake_pcan_add_channel(uint16_t handle, uint8_t device_type, uint8_t controller, uint32_t features,
                           const char* device_name, uint32_t device_id);
/* Makes every later call of the entry point return `status` (0 clears it).
   "CAN_SetValue:0x20" fails only that parameter. */
void fake_pcan_fail(const char* entry_point, uint32_t status);
/* Queues one received message; `length` is the byte length (classic) or DLC code (CAN FD). */
void fake_pcan_push(uint16_t handle, uint32_t id, uint8_t type, uint8_t length, const uint8_t* data, uint64_t time_us);
void fake_pcan_channel_state(uint16_t handle, FakePcanChannelState* state);

#ifdef __cplusplus
}
#endif
