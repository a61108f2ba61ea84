// The JSON (and text) input of every registered route, handed to its handler through the
// dispatch as the intake would, with a factory-default store and a core daemon that takes every
// request and never answers, all under a temporary root. Waits for replies are scaled down
// (NVR_TIME_SCALE), so a waited request costs about a millisecond.
//
// Input: the route path on the first line ("/2003"), then the handler argument. A first line
// that is not a registered path picks a route by its hash, so mutations of the path still reach
// a handler. See corpus/routes/ for examples.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/core/nvr_root.h"
#include "platform/qxsock/qx_frame.h"
#include "platform/store/store.h"
#include "webcgi/frame/request.h"
#include "webcgi/frame/routes.h"
#include "webcgi/routes/modules.h"

namespace {

constexpr size_t kArgumentSize = 30720;  // the POST text buffer of the intake

std::vector<const webreq_entry*> g_routes;

// A core daemon that accepts every connection and reads everything, but never answers.
void serve_silently(int listen_fd) {
    std::vector<pollfd> fds = {{listen_fd, POLLIN, 0}};
    char sink[65536];
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        for (size_t i = fds.size(); i-- > 1;) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (read(fds[i].fd, sink, sizeof sink) <= 0) {
                close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<long>(i));
            }
        }
        if (fds[0].revents & POLLIN) {
            int client = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) fds.push_back({client, POLLIN, 0});
        }
    }
}

void start_silent_daemon() {
    nvr::mkdirs_dev("/var/run", 0755);
    std::string path = nvr::host_path(kQxSocketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) std::abort();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 64) != 0) {
        std::perror("fuzz: silent daemon");
        std::abort();
    }
    std::thread(serve_silently, fd).detach();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nvrfuzz::make_root();
    nvrfuzz::check_no_exec();
    nvrfuzz::discard_stdout();
    setenv("NVR_TIME_SCALE", "0.00002", 1);
    // The request context of a logged-in administrator's browser.
    setenv("REQUEST_METHOD", "POST", 1);
    setenv("CONTENT_TYPE", "application/json", 1);
    setenv("HTTP_COOKIE", "sessionId=12345678901234567890123456789012; userName=admin", 1);
    setenv("REMOTE_ADDR", "192.168.1.20", 1);
    setenv("HTTP_HOST", "192.168.1.99", 1);
    cgi_capture_environment();
    for (const char* db : {kStoreMainDb, kStoreAnprDb}) {
        if (store_init(db) != 0) {
            std::fprintf(stderr, "fuzz: store_init %s failed\n", db);
            std::abort();
        }
    }
    start_silent_daemon();
    register_route_modules();
    for (const route_module* module : kRouteModules) {
        for (int i = 0; i < module->count; ++i) {
            if (module->routes[i].handler) g_routes.push_back(&module->routes[i]);
        }
    }
    std::fprintf(stderr, "fuzz: %zu routes\n", g_routes.size());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_routes.empty()) return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t newline = input.find('\n');
    std::string first(input.substr(0, newline));
    std::string_view argument =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    const webreq_entry* route = webreq_find(first.c_str());
    if (!route || !route->handler) {
        route = g_routes[std::hash<std::string>{}(first) % g_routes.size()];
    }
    // One mutable, zero-filled text of the intake's size, as a POST body arrives.
    static std::vector<char> buffer(kArgumentSize);
    std::fill(buffer.begin(), buffer.end(), 0);
    if (!argument.empty()) {
        std::memcpy(buffer.data(), argument.data(), std::min(argument.size(), kArgumentSize - 1));
    }
    webreq_dispatch(route->path, buffer.data());
    return 0;
}
