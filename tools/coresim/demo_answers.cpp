// The built-in demo answers: what a small recorder with a few online cameras would reply. One
// row per request id; add a row (and its answer function) when a route needs a live answer for
// `make run`. Scripted replies take precedence over these.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tools/coresim/coresim.h"

namespace {

// Fills a zeroed little-endian record at fixed offsets.
struct record_writer {
    std::vector<uint8_t>& bytes;
    size_t base = 0;

    void i32(size_t offset, int32_t value) const {
        std::memcpy(bytes.data() + base + offset, &value, sizeof value);
    }
    // NUL-terminated text, cut to width - 1 characters.
    void text(size_t offset, size_t width, const char* value) const {
        size_t length = std::min(std::strlen(value), width - 1);
        std::memcpy(bytes.data() + base + offset, value, length);
    }
};

sim_reply reply_to(const sim_request& request, size_t payload_size) {
    sim_reply reply;
    reply.id = request.id + 5000;
    reply.payload.assign(payload_size, 0);
    return reply;
}

constexpr int kDemoCameras = 4;

// 3201: camera list with live state, one 976-byte camera_list_item per listed channel.
void camera_list(const sim_request& request, std::vector<sim_reply>& out) {
    constexpr size_t kItemSize = 976;
    sim_reply reply = reply_to(request, kItemSize * kDemoCameras);
    for (int channel = 0; channel < kDemoCameras; ++channel) {
        record_writer item{reply.payload, kItemSize * channel};
        char text[64];
        item.i32(0, channel);  // id
        item.i32(4, 80);       // managePort
        item.i32(8, 0);        // camProtocol: ONVIF
        item.i32(12, 1);       // state: online
        item.i32(16, 554);     // mainRtspPort
        std::snprintf(text, sizeof text, "192.168.1.%d", 101 + channel);
        item.text(20, 32, text);  // ipAddr
        item.text(52, 192, "DemoVendor");
        std::snprintf(text, sizeof text, "DEMO%08d", 1001 + channel);
        item.text(244, 128, text);  // sn
        item.text(372, 64, "V5.4.1 build 240301");
        std::snprintf(text, sizeof text, "00:1a:2b:3c:4d:%02x", 0x51 + channel);
        item.text(436, 48, text);  // mac
        item.text(484, 324, "IPC-D2040");
        item.i32(816, 1);  // alarmin
        item.i32(820, 1);  // alarmout
        item.i32(840, 1);  // subState
        item.i32(844, 1);  // connectState
        std::snprintf(text, sizeof text, "DEMO%08d", 1001 + channel);
        item.text(848, 64, text);  // snReal
    }
    out.push_back(std::move(reply));
}

// 3400: device information, 584 bytes.
void device_information(const sim_request& request, std::vector<sim_reply>& out) {
    sim_reply reply = reply_to(request, 584);
    record_writer info{reply.payload};
    info.i32(0, 1);    // device id
    info.i32(4, 32);   // maximum cameras
    info.i32(16, 16);  // alarm inputs
    info.i32(20, 4);   // alarm outputs
    info.i32(28, 1);   // audio outputs
    info.i32(32, 2);   // displays
    info.i32(44, 1);   // RS-485 ports
    info.i32(52, 2);   // network ports
    info.text(72, 65, "NVR32DEMO0000001");
    info.text(137, 16, "NVR");
    info.text(153, 32, "NVR-3216-DEMO");
    info.text(185, 32, "V3.2.0 build 240601");
    info.text(217, 32, "HW1.1");
    out.push_back(std::move(reply));
}

struct demo_answer {
    int32_t request_id;
    void (*answer)(const sim_request& request, std::vector<sim_reply>& out);
};

const demo_answer kDemoAnswers[] = {
    {3201, camera_list},
    {3400, device_information},
};

}  // namespace

bool demo_replies(const sim_request& request, std::vector<sim_reply>& out) {
    for (const demo_answer& row : kDemoAnswers) {
        if (row.request_id == request.id) {
            row.answer(request, out);
            return true;
        }
    }
    return false;
}
