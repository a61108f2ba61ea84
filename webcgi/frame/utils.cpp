/*
 * Small helpers shared by request handlers: shell commands, an exclusive file lock, json-c
 * parsing, whole-file reads and writes, and network interface queries. The interface routines open
 * a throwaway IPv4 datagram socket only as a handle for SIOCGIF ioctls, and they read the default
 * gateway from /proc/net/route. Files are opened through the nvr wrappers. cgi_lock and cgi_unlock
 * are used as a pair, the second taking the descriptor the first returned.
 */
#include "webcgi/frame/utils.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/core/nvr_root.h"
#include "platform/core/process.h"

int run_command(const char* command) {
    return nvr::run_shell(command);
}

int cgi_lock(const char* device_path) {
    int fd = nvr::open_dev(device_path, O_RDWR | O_CREAT, 0644);
    if (fd < 0) return fd;
    // The lock is retried while the wait is interrupted by a signal; any other error leaves the
    // loop, and the descriptor is still returned.
    while (lockf(fd, F_LOCK, 0) != 0) {
        if (errno != EINTR) break;
    }
    return fd;
}

int cgi_unlock(int fd) {
    // A negative descriptor from a failed cgi_lock is passed back unchanged, so callers can unlock
    // without checking.
    if (fd < 0) return fd;
    lockf(fd, F_ULOCK, 0);
    close(fd);
    return 0;
}

json_object* json_parse_text(const char* text) {
    if (!text) return nullptr;
    return json_tokener_parse(text);
}

int json_get_int_key(const char* text, const char* key, int* out) {
    if (!text || !key || !out) return -1;
    json_object* root = json_tokener_parse(text);
    if (!root) return -1;
    json_object* member = nullptr;
    int result = -1;
    // The member belongs to root, so its value is read before root is released.
    if (json_object_object_get_ex(root, key, &member)) {
        *out = json_object_get_int(member);
        result = 0;
    }
    json_object_put(root);
    return result;
}

char* read_whole_file(const char* device_path, size_t* length) {
    if (length) *length = 0;
    if (!device_path || !length) return nullptr;
    FILE* file = nvr::fopen_dev(device_path, "rb");
    if (!file) return nullptr;
    char* data = nullptr;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    if (size >= 0 && std::fseek(file, 0, SEEK_SET) == 0) {
        // An empty file still gets a one-byte allocation, so a non-null result with length 0 means
        // an empty file, while null means failure.
        data = static_cast<char*>(std::malloc(size > 0 ? size : 1));
        if (data && std::fread(data, 1, size, file) == static_cast<size_t>(size)) {
            *length = static_cast<size_t>(size);
        } else {
            std::free(data);
            data = nullptr;
        }
    }
    std::fclose(file);
    return data;
}

int write_whole_file(const char* device_path, const void* data, size_t length) {
    FILE* file = nvr::fopen_dev(device_path, "wb");
    if (!file) return -1;
    bool written = length == 0 || std::fwrite(data, 1, length, file) == length;
    // fclose is checked too, because buffered data is only flushed there, and a failed flush must
    // not report success.
    bool closed = std::fclose(file) == 0;
    return written && closed ? 0 : -1;
}

namespace {

// The socket is opened on construction and closed by the destructor on every return path of the
// functions that use it.
struct socket_fd {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ~socket_fd() {
        if (fd >= 0) close(fd);
    }
};

bool query_interface(int fd, unsigned long request, const char* name, ifreq& req) {
    std::memset(&req, 0, sizeof req);
    // The request is zeroed and the name is copied into at most IFNAMSIZ - 1 bytes, so it stays
    // terminated; req is reused across queries.
    std::strncpy(req.ifr_name, name, IFNAMSIZ - 1);
    return ioctl(fd, request, &req) == 0;
}

void format_ipv4(const sockaddr& address, char out[24]) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &in->sin_addr, out, 16);
}

}  // namespace

int get_mac_by_ifname(const char* name, unsigned char out[6]) {
    if (!name || !out) return -1;
    socket_fd sock;
    if (sock.fd < 0) return -1;
    ifreq req;
    if (!query_interface(sock.fd, SIOCGIFHWADDR, name, req)) return -1;
    std::memcpy(out, req.ifr_hwaddr.sa_data, 6);
    return 0;
}

int get_lan_macs(char* eth0, char* eth1) {
    struct {
        const char* name;
        char* out;
        const char* fallback;
    } const lans[] = {{"eth0", eth0, "91:9C:4A:7B:96:F5"}, {"eth1", eth1, "02:5A:7E:0A:19:C9"}};
    for (const auto& lan : lans) {
        if (!lan.out) continue;
        unsigned char mac[6];
        if (get_mac_by_ifname(lan.name, mac) == 0) {
            std::snprintf(lan.out, 18, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                          mac[3], mac[4], mac[5]);
        } else {
            // When the interface cannot be read, the fixed fallback text is copied instead, so
            // each non-null buffer is filled and the result is 0.
            std::strcpy(lan.out, lan.fallback);
        }
    }
    return 0;
}

int get_if_info(const char* name, if_info* info) {
    if (!name || !info) return -1;
    socket_fd sock;
    if (sock.fd < 0) return -1;
    ifreq req;
    // Each query stands alone: a failed one is logged and leaves its field as the caller set it,
    // and the function still returns 0. up becomes 0 when the flags cannot be read.
    if (query_interface(sock.fd, SIOCGIFMTU, name, req))
        info->mtu = req.ifr_mtu;
    else
        std::fprintf(stderr, "get_if_info: %s: no MTU\n", name);
    info->up =
        query_interface(sock.fd, SIOCGIFFLAGS, name, req) && (req.ifr_flags & IFF_UP) ? 1 : 0;
    if (query_interface(sock.fd, SIOCGIFADDR, name, req))
        format_ipv4(req.ifr_addr, info->address);
    else
        std::fprintf(stderr, "get_if_info: %s: no address\n", name);
    if (query_interface(sock.fd, SIOCGIFHWADDR, name, req)) {
        const auto* mac = reinterpret_cast<const unsigned char*>(req.ifr_hwaddr.sa_data);
        std::snprintf(info->mac, sizeof info->mac, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1],
                      mac[2], mac[3], mac[4], mac[5]);
    } else {
        std::fprintf(stderr, "get_if_info: %s: no hardware address\n", name);
    }
    if (query_interface(sock.fd, SIOCGIFNETMASK, name, req))
        format_ipv4(req.ifr_netmask, info->netmask);
    else
        std::fprintf(stderr, "get_if_info: %s: no netmask\n", name);
    if (query_interface(sock.fd, SIOCGIFBRDADDR, name, req))
        format_ipv4(req.ifr_broadaddr, info->broadcast);
    else
        std::fprintf(stderr, "get_if_info: %s: no broadcast\n", name);
    get_default_gateway(name, info->gateway);
    return 0;
}

int get_default_gateway(const char* name, char* out) {
    if (!name || !out) return -1;
    FILE* routes = nvr::fopen_dev("/proc/net/route", "r");
    if (!routes) return -1;
    char line[256];
    // The first line is the column header; a file with no lines leaves out unchanged and returns
    // 0.
    if (!std::fgets(line, sizeof line, routes)) {
        std::fclose(routes);
        return 0;
    }
    while (std::fgets(line, sizeof line, routes)) {
        char iface[64];
        unsigned long destination = 0, gateway = 0;
        if (std::sscanf(line, "%63s %lx %lx", iface, &destination, &gateway) != 3) continue;
        // A destination of 0 marks the default route; the first such line for the interface wins.
        if (std::strcmp(iface, name) != 0 || destination != 0) continue;
        in_addr address{};
        // The hex field is the address as the kernel stores it, already in network order, so it
        // goes into s_addr without byte swapping.
        address.s_addr = static_cast<in_addr_t>(gateway);
        inet_ntop(AF_INET, &address, out, 16);
        break;
    }
    std::fclose(routes);
    // When no line matches, the result is still 0 and out is left unchanged.
    return 0;
}
