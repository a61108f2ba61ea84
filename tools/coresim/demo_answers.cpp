// The built-in demo answers: what a small recorder with a few online cameras would reply. One
// row per request id; add a row (and its answer function) when a route needs a live answer for
// `make run`. Scripted replies take precedence over these.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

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

// The demo recorder's cameras, channels 0 to 3; the last one has lost its connection.
struct demo_camera {
    const char* address;
    const char* model;
    bool online;
};
constexpr demo_camera kDemoCameras[] = {
    {"192.168.1.101", "IPC-D2040", true},
    {"192.168.1.102", "IPC-D2040", true},
    {"192.168.1.103", "IPC-B4050", true},
    {"192.168.1.104", "IPC-B4050", false},
};
constexpr int kDemoCameraCount = static_cast<int>(std::size(kDemoCameras));
constexpr const char* kDemoFirmware = "V5.4.1 build 240301";

int32_t request_int(const sim_request& request, size_t offset) {
    int32_t value = 0;
    if (request.payload.size() >= offset + sizeof value) {
        std::memcpy(&value, request.payload.data() + offset, sizeof value);
    }
    return value;
}

// The NUL-terminated text of a request payload at offset, within width.
std::string request_text(const sim_request& request, size_t offset, size_t width) {
    if (request.payload.size() < offset + width) return {};
    const char* text = reinterpret_cast<const char*>(request.payload.data() + offset);
    return std::string(text, strnlen(text, width));
}

bool is_online_camera(const std::string& address) {
    return std::any_of(
        std::begin(kDemoCameras), std::end(kDemoCameras),
        [&](const demo_camera& camera) { return camera.online && address == camera.address; });
}

// 3201: camera list with live state, one 976-byte camera_list_item per listed channel.
void camera_list(const sim_request& request, std::vector<sim_reply>& out) {
    constexpr size_t kItemSize = 976;
    sim_reply reply = reply_to(request, kItemSize * kDemoCameraCount);
    for (int channel = 0; channel < kDemoCameraCount; ++channel) {
        const demo_camera& camera = kDemoCameras[channel];
        record_writer item{reply.payload, kItemSize * channel};
        char text[64];
        int32_t online = camera.online ? 1 : 0;
        item.i32(0, channel);  // id
        item.i32(4, 80);       // managePort
        item.i32(8, 0);        // camProtocol: ONVIF
        item.i32(12, online);  // state
        item.i32(16, 554);     // mainRtspPort
        item.text(20, 32, camera.address);
        item.text(52, 192, "DemoVendor");
        std::snprintf(text, sizeof text, "DEMO%08d", 1001 + channel);
        item.text(244, 128, text);  // sn
        item.text(848, 64, text);   // snReal
        item.text(372, 64, kDemoFirmware);
        std::snprintf(text, sizeof text, "00:1a:2b:3c:4d:%02x", 0x51 + channel);
        item.text(436, 48, text);  // mac
        item.text(484, 324, camera.model);
        item.i32(816, 1);       // alarmin
        item.i32(820, 1);       // alarmout
        item.i32(840, online);  // subState
        item.i32(844, online);  // connectState
    }
    out.push_back(std::move(reply));
}

// 2505: address, model and firmware of all 64 channels (164 bytes each).
void camera_briefs(const sim_request& request, std::vector<sim_reply>& out) {
    constexpr size_t kItemSize = 164;
    sim_reply reply = reply_to(request, kItemSize * 64);
    for (int channel = 0; channel < 64; ++channel) {
        record_writer item{reply.payload, kItemSize * channel};
        item.i32(0, channel);
        if (channel >= kDemoCameraCount) continue;
        item.text(4, 32, kDemoCameras[channel].address);
        item.text(36, 64, kDemoCameras[channel].model);
        item.text(100, 64, kDemoFirmware);
    }
    out.push_back(std::move(reply));
}

// 3200: discovery. ONVIF finds the demo cameras and one camera not yet added; other protocols
// find nothing.
void camera_search(const sim_request& request, std::vector<sim_reply>& out) {
    constexpr size_t kItemSize = 760;
    struct found {
        const char* address;
        const char* mac;
        const char* model;
        const char* name;
    };
    constexpr found kFound[] = {
        {"192.168.1.101", "00:1a:2b:3c:4d:51", "IPC-D2040", "Entrance"},
        {"192.168.1.102", "00:1a:2b:3c:4d:52", "IPC-D2040", "Car park"},
        {"192.168.1.103", "00:1a:2b:3c:4d:53", "IPC-B4050", "Loading bay"},
        {"192.168.1.120", "00:1a:2b:3c:4d:60", "IPC-T5060", "IPC"},
    };
    size_t count = request_int(request, 0) == 0 ? std::size(kFound) : 0;
    sim_reply reply = reply_to(request, kItemSize * count);
    for (size_t i = 0; i < count; ++i) {
        record_writer item{reply.payload, kItemSize * i};
        item.text(0, 32, kFound[i].address);
        item.text(32, 32, kFound[i].mac);
        item.i32(64, 80);  // managePort
        item.i32(68, 0);   // protocol: ONVIF
        item.text(72, 192, "DemoVendor");
        item.text(392, 64, kDemoFirmware);
        item.text(456, 64, kFound[i].model);
        item.text(524, 32, "255.255.255.0");
        item.text(556, 32, "192.168.1.1");  // dns
        item.text(588, 32, "192.168.1.1");  // gateway
        item.text(620, 8, "eth0");
        item.i32(628, 1);  // active_status
        item.text(632, 64, kFound[i].name);
    }
    out.push_back(std::move(reply));
}

// 3202 and 3227: a login test succeeds (0) on an online demo camera, else no network (1).
void login_test(const sim_request& request, std::vector<sim_reply>& out) {
    size_t address_at = request.id == 3227 ? 4 : 0;
    sim_reply reply = reply_to(request, 4);
    record_writer{reply.payload}.i32(
        0, is_online_camera(request_text(request, address_at, 32)) ? 0 : 1);
    out.push_back(std::move(reply));
}

// Replies that are one int32.
void int_reply(const sim_request& request, std::vector<sim_reply>& out, int32_t value) {
    sim_reply reply = reply_to(request, 4);
    record_writer{reply.payload}.i32(0, value);
    out.push_back(std::move(reply));
}
void camera_type(const sim_request& request, std::vector<sim_reply>& out) {
    int_reply(request, out, 0);
}
void address_change(const sim_request& request, std::vector<sim_reply>& out) {
    int_reply(request, out, 0);  // "OK"
}

// 3230: no batch address change has run yet.
void batch_results(const sim_request& request, std::vector<sim_reply>& out) {
    out.push_back(reply_to(request, 3344));
}

// 3307: motion on channel 1.
void motion_state(const sim_request& request, std::vector<sim_reply>& out) {
    sim_reply reply = reply_to(request, 8);
    record_writer{reply.payload}.i32(0, 1 << 1);
    out.push_back(std::move(reply));
}

// 3493: recordings on the first ten days of the month.
void record_days(const sim_request& request, std::vector<sim_reply>& out) {
    sim_reply reply = reply_to(request, 132);
    for (int day = 0; day < 10; ++day) record_writer{reply.payload}.i32(4 + 4 * day, 1);
    out.push_back(std::move(reply));
}

// 4002: the camera accepts every command; the result text starts at offset 16.
void camera_command(const sim_request& request, std::vector<sim_reply>& out) {
    sim_reply reply = reply_to(request, 16 + 100);
    record_writer{reply.payload}.text(16, 100, "OK");
    out.push_back(std::move(reply));
}

// 4004: the chip code.
void chip_code(const sim_request& request, std::vector<sim_reply>& out) {
    sim_reply reply = reply_to(request, 32);
    record_writer{reply.payload}.text(0, 32, "3536DV100");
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

// 3206: the motion settings a camera holds, one 332-byte camera_motion_message.
void camera_motion(const sim_request& request, std::vector<sim_reply>& out) {
    sim_reply reply = reply_to(request, 332);
    record_writer item{reply.payload};
    int32_t channel = 0;
    if (request.payload.size() >= sizeof channel)
        std::memcpy(&channel, request.payload.data(), sizeof channel);
    item.i32(0, 1);  // enable
    // A 22 x 18 grid, every cell on.
    std::string map(396 / 4 + 1, 'f');
    item.text(4, 300, map.c_str());
    item.i32(304, 50);       // sensitivity
    item.i32(308, channel);  // channel
    out.push_back(std::move(reply));
}

struct demo_answer {
    int32_t request_id;
    void (*answer)(const sim_request& request, std::vector<sim_reply>& out);
};

const demo_answer kDemoAnswers[] = {
    {2503, camera_type},    {2505, camera_briefs},  {3200, camera_search},      {3201, camera_list},
    {3202, login_test},     {3205, address_change}, {3206, camera_motion},      {3227, login_test},
    {3230, batch_results},  {3307, motion_state},   {3400, device_information}, {3493, record_days},
    {4002, camera_command}, {4004, chip_code},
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
