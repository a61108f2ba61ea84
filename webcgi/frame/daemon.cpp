#include "webcgi/frame/daemon.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/core/time_scale.h"

namespace {

constexpr int kSendAttempts = 3000;
constexpr double kSendPauseMs = 10;
constexpr double kPollMs = 40;
constexpr int kDefaultPolls = 1000;  // 40 s

struct wait_row {
    int32_t first_id;
    int32_t last_id;
    int polls;
};

// Requests that may take the daemon longer than the default 40 s.
constexpr wait_row kWaitTable[] = {
    {3700, 3700, 1500},  {3702, 3702, 1500},                       // 60 s
    {1153, 1153, 3000},  {1171, 1171, 3000},  {3102, 3102, 3000},  // 120 s
    {3104, 3104, 3000},  {3223, 3223, 3000},  {3259, 3259, 3000},  {3263, 3263, 3000},
    {3360, 3360, 3000},  {3365, 3365, 3000},  {3401, 3401, 3000},  {3535, 3535, 3000},
    {1701, 1701, 6000},  {1713, 1713, 6000},  {1716, 1716, 6000},  // 240 s
    {3200, 3205, 6000},  {3227, 3227, 6000},  {3379, 3379, 6000},  {3402, 3402, 6000},
    {3409, 3409, 6000},  {3420, 3420, 6000},  {3440, 3440, 6000},  {3528, 3528, 6000},
    {3230, 3230, 15000}, {3350, 3350, 15000}, {3434, 3434, 15000},  // 600 s
    {3494, 3494, 15000}, {3495, 3495, 15000},
};

std::atomic<daemon_callback> g_route_callback{nullptr};
std::mutex g_reply_mutex;
std::condition_variable g_reply_handled;

// Registered with the socket library: runs the route's callback, then wakes the waiting
// handler. The flag is set inside the callback, before the wake-up.
void reply_trampoline(int ignored, const qx_msg_header* header, const void* payload) {
    daemon_callback callback = g_route_callback.load();
    if (callback) callback(ignored, header, payload);
    { std::lock_guard lock(g_reply_mutex); }
    g_reply_handled.notify_all();
}

std::chrono::microseconds scaled_ms(double milliseconds) {
    return std::chrono::microseconds(std::llround(milliseconds * 1000.0 * nvr::time_scale()));
}

// Connects (keeping the registered route callback) and sends with the retries and pauses.
void send_with_retries(int32_t request_id, uint32_t payload_length, const void* payload) {
    qx_sock_init(reply_trampoline, 0, 3, kQxSocketPath);
    const auto pause = scaled_ms(kSendPauseMs);
    for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
        int sent = qx_sock_send_msg(kQxKindMessage, request_id, payload, payload_length, 0);
        std::this_thread::sleep_for(pause);
        if (sent == 0) break;
    }
}

}  // namespace

int reply_wait_count(int32_t request_id) {
    for (const wait_row& row : kWaitTable) {
        if (request_id >= row.first_id && request_id <= row.last_id) return row.polls;
    }
    return kDefaultPolls;
}

int daemon_request(daemon_callback callback, int32_t request_id, uint32_t payload_length,
                   const void* payload, int nowait) {
    if (!callback) return -1;
    // After a no-wait request the handler answers by itself: a reply that arrives before the
    // socket is closed must not write a second answer.
    g_route_callback.store(nowait == kDaemonNoWait ? nullptr : callback);
    g_reply_flag.store(0);
    send_with_retries(request_id, payload_length, payload);
    if (nowait == kDaemonNoWait) return 0;

    // Polls of 40 ms each, ended early by the wake-up after a handled reply.
    const auto limit = scaled_ms(kPollMs) * reply_wait_count(request_id);
    std::unique_lock lock(g_reply_mutex);
    g_reply_handled.wait_for(lock, limit, [] { return g_reply_flag.load() != 0; });
    return 0;
}

int daemon_disconnect() {
    qx_sock_uninit(0);
    g_route_callback.store(nullptr);
    return 0;
}

int daemon_notify(int32_t request_id, uint32_t payload_length, const void* payload) {
    send_with_retries(request_id, payload_length, payload);
    return 0;
}

int op_log_send(const op_log_record& record) {
    return daemon_notify(kOpLogRequestId, sizeof record, &record);
}

int dispatch_reply(const reply_builder* table, size_t table_size, const qx_msg_header* header,
                   const void* payload) {
    if (!table || !header || !payload) return -1;
    for (size_t i = 0; i < table_size; ++i) {
        const reply_builder& row = table[i];
        if (row.reply_id != header->id || !row.build) continue;
        uint32_t item_size = row.item_size ? row.item_size : 1;
        return row.build(static_cast<int>(header->size / item_size), payload);
    }
    return -1;
}
