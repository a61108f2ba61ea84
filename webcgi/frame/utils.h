// Shared routines of the request frame.
#pragma once

#include <json-c/json.h>

#include <cstddef>
#include <cstdint>

// Runs a constant command text through the shell; 0 only for exit status 0. Commands that carry
// outside input use nvr::run_argv instead.
int run_command(const char* command);

// Exclusive lockf lock on the lock file (created when missing). Returns the descriptor, negative
// when the file cannot be opened.
int cgi_lock(const char* device_path);
int cgi_unlock(int fd);
constexpr const char* kCgiLockFile = "/tmp/cgilockfile";

// json-c parse; null for null text or a parse failure. The caller owns the result.
json_object* json_parse_text(const char* text);
// Integer member `key` of the JSON text; -1 for a null argument, bad JSON or a missing member.
int json_get_int_key(const char* text, const char* key, int* out);

// Whole file in one allocation (free with free()); null and length 0 on failure.
char* read_whole_file(const char* device_path, size_t* length);
int write_whole_file(const char* device_path, const void* data, size_t length);

struct if_info {
    char address[24];
    char mac[24];
    char gateway[24];
    char netmask[24];
    char broadcast[24];
    int32_t up;
    int32_t mtu;
};

int get_mac_by_ifname(const char* name, unsigned char out[6]);
// "%02X:..." MACs of eth0 and eth1 with their fallbacks; each buffer at least 18 bytes.
int get_lan_macs(char* eth0, char* eth1);
int get_if_info(const char* name, if_info* info);
int get_default_gateway(const char* name, char* out);
