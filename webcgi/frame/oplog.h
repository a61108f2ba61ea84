// The operation-log record sent to the core daemon for every user-visible change.
#pragma once

#include <cstddef>
#include <cstdint>

struct op_log_record {
    int32_t main_type;  // 4: "Operation"
    int32_t reserved0;
    int64_t sub_type;
    int32_t reserved1;
    int32_t pts;        // 0 when sent; log searches return the time here
    int32_t parameter;  // 900, or the settings area
    int32_t remote;     // 1: from the network interface
    int32_t chan_no;    // 1-based channel, 0 when none
    char ip[46];
    char user[64];
    uint8_t reserved2[2];  // our log library keeps the detail kind here
    int32_t size;
    uint8_t detail[512];
    uint8_t reserved3[8];
} __attribute__((packed));

static_assert(sizeof(op_log_record) == 672);
static_assert(offsetof(op_log_record, sub_type) == 8);
static_assert(offsetof(op_log_record, pts) == 20);
static_assert(offsetof(op_log_record, parameter) == 24);
static_assert(offsetof(op_log_record, remote) == 28);
static_assert(offsetof(op_log_record, chan_no) == 32);
static_assert(offsetof(op_log_record, ip) == 36);
static_assert(offsetof(op_log_record, user) == 82);
static_assert(offsetof(op_log_record, size) == 148);
static_assert(offsetof(op_log_record, detail) == 152);

constexpr int kOpLogMainOperation = 4;
constexpr int kOpLogNoParameter = 900;

// Zero-fills the record, sets main type 4 and remote 1, the cookie user and REMOTE_ADDR.
int op_log_init(op_log_record* record);
// The "userName" cookie value, cut to 63 characters. -1 (out unchanged) when absent.
int cookie_user_name(char out[64]);
