/* Test-only control interface of the fake Vector XL library. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FakeXlPortState {
    int open;
    int32_t port;
    char user_name[32];
    uint64_t access_mask;
    uint64_t granted_mask;
    uint32_t receive_queue_size;
    uint32_t interface_version;
    uint32_t bus_type;
    int receive_mode_calls;
    int activated;
    uint32_t activate_flags;
    /* Which setter set the bit rate ("" when none did) and the value. */
    char bitrate_setter[40];
    uint32_t bitrate;
    int fd_configured;
    uint32_t fd_values[8]; /* arbitration bitrate, sjw, tseg1, tseg2, data bitrate, sjw, tseg1, tseg2 */
    uint8_t fd_reserved[8];
    int transmitted;
    /* Last classic transmit event: tag, channel, transaction, port, flags, time, id, message flags, dlc, data. */
    uint8_t last_tag;
    uint8_t last_channel_index;
    uint16_t last_transaction_id;
    uint16_t last_port_handle;
    uint64_t last_time;
    /* Last FD transmit event. */
    uint16_t last_fd_tag;
    uint16_t last_fd_transaction_id;
    uint32_t last_id;
    uint32_t last_message_flags;
    uint32_t last_dlc;
    uint8_t last_data[64];
    /* Receive calls on the port after it was closed. */
    int reads_after_close;
} FakeXlPortState;

void fake_xl_reset(void);
/* Adds one channel to the driver configuration. */
void fake_xl_add_channel(const char* name, uint8_t hardware_type, uint8_t hardware_index, uint8_t hardware_channel,
                         uint16_t transceiver, uint8_t channel_index, uint32_t capabilities,
                         uint32_t bus_capabilities, uint32_t serial, uint32_t article);
/* Makes every later call of the entry point return `status` (0 clears it). */
void fake_xl_fail(const char* entry_point, int16_t status);
/* Grants only this part of the access mask when a port is opened. */
void fake_xl_grant_only(uint64_t mask);
void fake_xl_driver_open_count(int* opens, int* closes);

/* Events for the most recently opened port. */
void fake_xl_push_message(uint32_t id, uint16_t flags, uint16_t dlc, const uint8_t* data, uint64_t time_ns);
void fake_xl_push_chip_state(uint8_t bus_status, uint8_t tx_errors, uint8_t rx_errors, uint64_t time_ns);
void fake_xl_push_fd_message(uint32_t can_id, uint32_t message_flags, uint8_t dlc, const uint8_t* data,
                             uint64_t time_ns);
void fake_xl_push_fd_error(uint16_t tag, uint8_t error_code, uint64_t time_ns);
void fake_xl_push_fd_chip_state(uint8_t bus_status, uint8_t tx_errors, uint8_t rx_errors, uint64_t time_ns);
void fake_xl_port_state(FakeXlPortState* state);

#ifdef __cplusplus
}
#endif
