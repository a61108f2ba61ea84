// Messaging with the recorder's core daemon: the only way a handler reaches it.
//
// A handler sends one request at a time. A waited request returns once a reply has been handled
// (the reply flag is set) or the request's wait limit has passed; a no-wait request returns
// right after it was sent. Replies are handled on the socket library's receiving thread by the
// callback passed to daemon_request, normally a route module's reply dispatcher:
//
//     const reply_builder kCameraReplies[] = {
//         {8201, sizeof(camera_list_item), build_camera_list},
//     };
//     ...
//     daemon_request(reply_dispatcher<kCameraReplies>, 3201, 0, nullptr, kDaemonWait);
//     daemon_disconnect();
//     if (g_reply_flag.load() == 0) cgi_error(kAnswerJson);
//
// NVR_TIME_SCALE (platform/core/time_scale.h) multiplies every pause and wait here, so tests
// can run the no-reply paths in milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "platform/qxsock/qxsock.h"
#include "webcgi/frame/oplog.h"
#include "webcgi/frame/reply_flag.h"

// The daemon answers request id N with reply id N + 5000.
constexpr int32_t kReplyIdOffset = 5000;
constexpr int32_t reply_id_of(int32_t request_id) {
    return request_id + kReplyIdOffset;
}

constexpr int kDaemonWait = 0;
constexpr int kDaemonNoWait = 1;

constexpr int32_t kOpLogRequestId = 3485;

// Reply callback: (ignored, header, payload). The payload is never null when it comes from the
// socket; dispatchers still ignore a null payload.
using daemon_callback = qx_sock_callback;

// Sends the request, retrying every 10 ms up to 3000 times until it is sent (the pause follows
// every attempt, the successful one too). With `nowait` 1 returns right after that, and replies
// are not handled until the next waited request (the handler writes its own answer). Otherwise
// waits until the reply flag is set, at most reply_wait_count(request_id) polls of 40 ms; it
// wakes as soon as a reply callback has returned with the flag set. The reply flag is cleared
// before sending. Returns -1 for a null callback (nothing sent), else 0; the outcome is read
// from the reply flag.
//
// A reply callback may itself send a no-wait request, before it sets the flag (the request
// clears it; replies after it are no longer handled). It never sends a waited one: the replies
// of that request could not be delivered while the receiving thread is busy.
int daemon_request(daemon_callback callback, int32_t request_id, uint32_t payload_length,
                   const void* payload, int nowait);

// Closes the message socket; a callback still running finishes first. Call it after the
// requests of a handler, also after no-wait requests and error answers. Returns 0.
int daemon_disconnect();

// Sends a request without waiting, with the same retries and pause as daemon_request, but
// leaves the reply flag and the registered callback as they are: it may be sent before or
// after a waited request, or from a reply builder. For the operation-log records (3485, and
// 3509 with a channel mask). Returns 0.
int daemon_notify(int32_t request_id, uint32_t payload_length, const void* payload);

// The operation-log record as request 3485, through daemon_notify. Returns 0.
int op_log_send(const op_log_record& record);

// Number of 40 ms polls a waited request allows.
int reply_wait_count(int32_t request_id);

// One row of a route module's reply dispatcher: the reply id, the size of one reply item in
// bytes (4 for replies that are arrays of int32), and the answer builder, called with the item
// count and the payload on the receiving thread. A builder writes the answer and stores any
// reply data for the handler first, then sets g_reply_flag (to 1 unless its route says
// otherwise): the handler may read the data as soon as it sees the flag.
struct reply_builder {
    int32_t reply_id;
    uint32_t item_size;
    int (*build)(int count, const void* payload);
};

// Finds the row of the header's id and calls its builder with count = payload size / item size.
// A null header or payload, or an id without a row, is ignored (-1). A payload size that is not
// a multiple of the item size gives the whole items only: the trailing part is never handed to
// the builder, so a builder reads at most count * item_size bytes. The count may be 0 (an empty
// or too short reply); builders decide what that means. An item size of 0 counts bytes.
// Returns the builder's result.
int dispatch_reply(const reply_builder* table, size_t table_size, const qx_msg_header* header,
                   const void* payload);

// The reply callback of a route module, made from its table:
//     daemon_request(reply_dispatcher<kCameraReplies>, ...)
template <const auto& Table>
void reply_dispatcher(int, const qx_msg_header* header, const void* payload) {
    dispatch_reply(std::data(Table), std::size(Table), header, payload);
}
