/*
 * Builds the CGI environment for one call and runs the program through run_process with the body
 * on standard input. It also splits a CGI answer at its blank line and assembles multipart bodies.
 */
#include "tests/harness/cgi_runner.h"

namespace nvrtest {

process_outcome run_cgi(const temp_root& root, const cgi_call& call, const std::string& program) {
    std::map<std::string, std::string> env = {
        {"NVR_ROOT", root.path()},       {"GATEWAY_INTERFACE", "CGI/1.1"},
        {"REQUEST_METHOD", call.method}, {"PATH_INFO", call.path},
        {"QUERY_STRING", call.query},    {"REMOTE_ADDR", call.remote_addr},
        {"HTTP_HOST", call.host},        {"PATH", "/usr/bin:/bin"},
    };
    if (!call.content_type.empty()) env["CONTENT_TYPE"] = call.content_type;
    if (!call.cookie.empty()) env["HTTP_COOKIE"] = call.cookie;
    // CONTENT_LENGTH is the explicit value when one is given, else the body size. A GET gets none
    // unless one was set, so a test can send a length that disagrees with the body.
    long length = call.content_length.value_or(static_cast<long>(call.body.size()));
    if (call.method != "GET" || call.content_length) env["CONTENT_LENGTH"] = std::to_string(length);
    // Extra variables are applied after the defaults, so they override them; inherited ones are
    // filled in only when neither set them.
    for (const auto& [key, value] : call.env) env[key] = value;
    for (const char* inherited : {"NVR_TIME_SCALE", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TZ"}) {
        if (const char* value = getenv(inherited); value && !env.count(inherited))
            env[inherited] = value;
    }
    return run_process({bin_path(program)}, env, call.body);
}

cgi_answer_parts split_answer(const std::string& out) {
    size_t end = out.find("\r\n\r\n");
    // Without a blank line the whole output counts as body, with an empty header.
    if (end == std::string::npos) return {"", out};
    return {out.substr(0, end + 4), out.substr(end + 4)};
}

std::string multipart_body(const std::string& boundary, const std::vector<multipart_part>& parts) {
    std::string body = "--" + boundary + "\r\n";
    for (const auto& part : parts) {
        body += part.headers + "\r\n\r\n" + part.content + "\r\n--" + boundary;
        // Only the last part is followed by the closing "--"; with no parts the body is the
        // opening delimiter followed by "--".
        body += &part == &parts.back() ? "--\r\n" : "\r\n";
    }
    if (parts.empty()) body += "--\r\n";
    return body;
}

}  // namespace nvrtest
