// The request intake with a hostile client: CGI environment and body (text, JSON, multipart) as
// the web server hands them to webcgi, through cgi_run_request with the special upload routes
// registered.
//
// Input: "NAME=value" lines for the CGI variables (REQUEST_METHOD, PATH_INFO, QUERY_STRING,
// CONTENT_TYPE, CONTENT_LENGTH, HTTP_COOKIE, REMOTE_ADDR, HTTP_HOST), then an empty line, then
// the body. CONTENT_LENGTH defaults to the body's size. See corpus/intake/ for examples.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/core/nvr_root.h"
#include "webcgi/frame/intake.h"
#include "webcgi/frame/request.h"
#include "webcgi/frame/routes.h"

namespace {

constexpr const char* kVariables[] = {"REQUEST_METHOD", "PATH_INFO",      "QUERY_STRING",
                                      "CONTENT_TYPE",   "CONTENT_LENGTH", "HTTP_COOKIE",
                                      "REMOTE_ADDR",    "HTTP_HOST"};

// Reads everything the intake handed over, as a real handler would, and removes an uploaded
// file that the intake moved to "/tmp/<base name>" (the handler owns it).
int inspect(char* argument) {
    size_t total = std::strlen(argument);
    for (const cgi_form_entry* entry = cgi_req().form_entries; entry; entry = entry->next) {
        total += entry->name.size() + entry->value.size() + entry->file_name.size() +
                 entry->content_type.size() + entry->temp_name.size() + entry->value_length;
        if (!entry->temp_name.empty()) {
            struct stat st {};
            nvr::stat_dev(entry->temp_name.c_str(), &st);
        }
    }
    std::string_view text(argument);
    if (text.starts_with("/tmp/")) {
        std::string path(text.substr(0, text.find(" & ")));
        nvr::unlink_dev(path.c_str());
    }
    return static_cast<int>(total & 1);
}

// The routes whose uploads the intake treats specially, and two ordinary ones.
const webreq_entry kRoutes[] = {
    {"/1000", inspect, route_right::open}, {"/1008", inspect, route_right::open},
    {"/1010", inspect, route_right::open}, {"/1019", inspect, route_right::open},
    {"/2079", inspect, route_right::open}, {"/6082", inspect, route_right::open},
    {"/oem", inspect, route_right::open},  {"/json", inspect, route_right::open},
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nvrfuzz::make_root();
    nvrfuzz::check_no_exec();
    nvrfuzz::discard_stdout();
    webreq_register(kRoutes, sizeof kRoutes / sizeof kRoutes[0]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const char* name : kVariables) unsetenv(name);
    std::string_view input(reinterpret_cast<const char*>(data), size);
    bool length_given = false;
    size_t at = 0;
    while (at < input.size()) {
        size_t end = input.find('\n', at);
        if (end == std::string_view::npos) end = input.size();
        std::string_view line = input.substr(at, end - at);
        at = end + 1;
        if (line.empty()) break;
        size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string name(line.substr(0, equals));
        for (const char* known : kVariables) {
            if (name != known) continue;
            // The environment cannot carry a NUL: the value ends at the first one.
            std::string value(line.substr(equals + 1));
            setenv(known, value.c_str(), 1);
            length_given = length_given || name == "CONTENT_LENGTH";
        }
    }
    std::string_view body = at < input.size() ? input.substr(at) : std::string_view();
    if (!length_given) setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
    nvrfuzz::set_stdin(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    cgi_run_request();
    return 0;
}
