// Runs `webcgi` (or another CGI program of the build) as the web server would: CGI variables,
// the body on standard input, NVR_ROOT set to a test root.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "tests/harness/process_runner.h"
#include "tests/harness/temp_root.h"

namespace nvrtest {

struct cgi_call {
    std::string method = "GET";
    std::string path;
    std::string query;
    std::string content_type;
    std::string body;
    std::string cookie;
    std::string remote_addr = "192.168.1.20";
    std::string host = "192.168.1.99";
    std::optional<long> content_length;      // defaults to the body size for POST
    std::map<std::string, std::string> env;  // extra or overriding variables
};

process_outcome run_cgi(const temp_root& root, const cgi_call& call,
                        const std::string& program = "webcgi");

// Splits a CGI answer into header block and body ("" header when there is no blank line).
struct cgi_answer_parts {
    std::string header;
    std::string body;
};
cgi_answer_parts split_answer(const std::string& out);

// A multipart body with the given boundary; each part's headers are given in full.
struct multipart_part {
    std::string
        headers;  // e.g. "Content-Disposition: form-data; name=\"file\"; filename=\"a.bin\""
    std::string content;
};
std::string multipart_body(const std::string& boundary, const std::vector<multipart_part>& parts);

}  // namespace nvrtest
