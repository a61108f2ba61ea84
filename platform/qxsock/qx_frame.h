// Framing of the message socket "/var/run/qxsocket" between webcgi and the core daemon, shared
// by both ends (our socket library and coresim).
//
// The socket is a Unix-domain stream socket. Each message is a 32-byte header followed by
// `size` payload bytes. Header, little-endian:
//
//   bytes  0-3   magic 0x314D5851 ("QXM1" in memory order)
//   bytes  4-7   header size, 32
//   bytes  8-11  kind: 1 for requests and replies (the first argument of qx_sock_send_msg)
//   bytes 12-15  message id (int32): request id N, reply id N + 5000
//   bytes 16-19  sequence number of the sender's message on this connection; a reply carries
//                the sequence number of the request it answers
//   bytes 20-23  payload size in bytes (uint32), at most kQxMaxPayload
//   bytes 24-31  user value (uint64), the last argument of qx_sock_send_msg, passed along
//
// A reader that meets a wrong magic or header size, or an oversized payload, cannot find the
// next message boundary again, so it drops the connection.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

static_assert(std::endian::native == std::endian::little, "the message header is little-endian");

struct qx_msg_header {
    uint32_t magic;
    uint32_t header_size;
    int32_t kind;
    int32_t id;
    uint32_t sequence;
    uint32_t size;
    uint64_t user;
};

static_assert(sizeof(qx_msg_header) == 32);
static_assert(offsetof(qx_msg_header, kind) == 8);
static_assert(offsetof(qx_msg_header, id) == 12);
static_assert(offsetof(qx_msg_header, sequence) == 16);
static_assert(offsetof(qx_msg_header, size) == 20);
static_assert(offsetof(qx_msg_header, user) == 24);

constexpr uint32_t kQxMagic = 0x314D5851;
constexpr int32_t kQxKindMessage = 1;
// Big enough for the largest request (29188 bytes) and for log exports of many records.
constexpr uint32_t kQxMaxPayload = 16u << 20;
constexpr const char* kQxSocketPath = "/var/run/qxsocket";

inline qx_msg_header qx_make_header(int32_t kind, int32_t id, uint32_t size, uint32_t sequence,
                                    uint64_t user = 0) {
    qx_msg_header header;
    std::memset(&header, 0, sizeof header);
    header.magic = kQxMagic;
    header.header_size = sizeof header;
    header.kind = kind;
    header.id = id;
    header.sequence = sequence;
    header.size = size;
    header.user = user;
    return header;
}

enum qx_frame_result : int {
    kQxFrameOk = 0,
    kQxFrameEnd = 1,         // the peer closed the connection between two messages
    kQxFrameIoError = -1,    // read error (also after a local shutdown)
    kQxFrameTruncated = -2,  // the connection ended inside a message
    kQxFrameBadHeader = -3,  // wrong magic or header size
    kQxFrameOversized = -4,  // payload size above kQxMaxPayload
};

inline const char* qx_frame_result_text(int result) {
    switch (result) {
        case kQxFrameOk:
            return "ok";
        case kQxFrameEnd:
            return "closed";
        case kQxFrameIoError:
            return "read error";
        case kQxFrameTruncated:
            return "connection ended inside a message";
        case kQxFrameBadHeader:
            return "bad message header";
        case kQxFrameOversized:
            return "oversized message";
        default:
            return "unknown";
    }
}

// Reads up to `length` bytes; returns the number read (less only at the end of the stream) or -1.
inline ssize_t qx_read_full(int fd, void* buffer, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t got = ::recv(fd, static_cast<char*>(buffer) + done, length - done, 0);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// Reads one message. The payload vector is resized to the payload size; its data is aligned for
// any record type.
inline int qx_read_frame(int fd, qx_msg_header& header, std::vector<uint8_t>& payload) {
    ssize_t got = qx_read_full(fd, &header, sizeof header);
    if (got < 0) return kQxFrameIoError;
    if (got == 0) return kQxFrameEnd;
    if (static_cast<size_t>(got) < sizeof header) return kQxFrameTruncated;
    if (header.magic != kQxMagic || header.header_size != sizeof header) return kQxFrameBadHeader;
    if (header.size > kQxMaxPayload) return kQxFrameOversized;
    payload.resize(header.size);
    if (header.size == 0) return kQxFrameOk;
    got = qx_read_full(fd, payload.data(), header.size);
    if (got < 0) return kQxFrameIoError;
    return static_cast<size_t>(got) == header.size ? kQxFrameOk : kQxFrameTruncated;
}

// Writes header and payload (header.size bytes) in one go. 0, or -1 when the connection failed.
inline int qx_write_frame(int fd, const qx_msg_header& header, const void* payload) {
    iovec parts[2] = {{const_cast<qx_msg_header*>(&header), sizeof header},
                      {const_cast<void*>(payload), payload ? header.size : 0}};
    if (!payload && header.size != 0) return -1;
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    size_t left = sizeof header + parts[1].iov_len;
    while (left > 0) {
        ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        left -= static_cast<size_t>(sent);
        // Step over what went out: drop finished parts, advance into the first unfinished one.
        size_t skip = static_cast<size_t>(sent);
        while (skip > 0 && message.msg_iovlen > 0) {
            size_t part = message.msg_iov[0].iov_len;
            if (skip >= part) {
                skip -= part;
                ++message.msg_iov;
                --message.msg_iovlen;
            } else {
                message.msg_iov[0].iov_base =
                    static_cast<char*>(message.msg_iov[0].iov_base) + skip;
                message.msg_iov[0].iov_len -= skip;
                skip = 0;
            }
        }
    }
    return 0;
}
