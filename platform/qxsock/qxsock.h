// The message socket library: connects this process to the core daemon's socket, sends
// messages and hands every message the daemon sends back to one registered callback, on the
// library's own receiving thread. The framing is described in qx_frame.h.
#pragma once

#include <cstdint>

#include "platform/qxsock/qx_frame.h"

// Called on the receiving thread with (0, header, payload). The payload pointer is never null:
// an empty message points to zero readable bytes. It is aligned for any record type and valid
// only during the call.
using qx_sock_callback = void (*)(int, const qx_msg_header* header, const void* payload);

// Registers the callback and connects to the socket at the device path (mapped under NVR_ROOT).
// `flags` and `type` are always 0 and 3. When already connected to that path, only the callback
// is replaced. Returns 0 when connected, -1 otherwise; the callback and path are kept either way,
// so that qx_sock_send_msg can connect later.
int qx_sock_init(qx_sock_callback callback, int flags, int type, const char* device_path);

// Sends one message of the given kind (1), id and payload; connects first when not connected.
// `user` is carried unchanged in the header (always 0 here). Returns 0 when the whole message was
// written, -1 otherwise (not initialised, no daemon, connection lost: the connection is then
// dropped so that the next call connects afresh).
int qx_sock_send_msg(int kind, int32_t id, const void* payload, uint32_t size, uint64_t user);

// Closes the connection and ends the receiving thread (waits for a running callback, except
// when called from that callback itself). Returns 0.
int qx_sock_uninit(int flags);
