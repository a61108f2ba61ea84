/*
 * Takes the captured CGI request, picks how its input is read from the method and media type, and
 * hands the result to the route handler found by path. cgi_run_request sets the order: capture the
 * environment, classify, look up the route, admit it, then read the query, a text body or a
 * multipart body, dispatch, flush stdout and release the form entries. The form entries and any
 * temporary upload files stay in the shared request state until that release, so handlers can use
 * them during dispatch.
 */
#include "webcgi/frame/intake.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/core/nvr_root.h"
#include "webcgi/frame/admission.h"
#include "webcgi/frame/json_input.h"
#include "webcgi/frame/request.h"
#include "webcgi/frame/routes.h"

namespace {

constexpr size_t kPathSize = 128;
constexpr size_t kQuerySize = 256;
constexpr size_t kPostTextSize = 30720;
constexpr int kPostTextLines = 128;
constexpr size_t kUploadArgumentSize = 1088;
constexpr size_t kUploadParamLimit = 255;
constexpr size_t kClientFileNameSize = 128;

enum class intake_kind { none, get, post_text, multipart };

// Method and media type are both matched without regard to case. The media type has its parameters
// already cut off, so "multipart/form-data; boundary=x" arrives as "multipart/form-data". Any
// other method or type gives none, and the request is dropped.
intake_kind kind_of(const cgi_request& req) {
    const char* type = req.content_type.c_str();
    if (strcasecmp(req.method.c_str(), "get") == 0) return intake_kind::get;
    if (strcasecmp(req.method.c_str(), "post") != 0) return intake_kind::none;
    if (strcasecmp(type, "application/x-www-form-urlencoded") == 0 ||
        strcasecmp(type, "application/json") == 0) {
        return intake_kind::post_text;
    }
    if (strcasecmp(type, "multipart/form-data") == 0) return intake_kind::multipart;
    return intake_kind::none;
}

int get_intake(const char* path) {
    char query[kQuerySize];
    // The query is cut to 255 characters before the in-place decode, which can only shrink it.
    copy_cut(query, sizeof query, cgi_req().query.c_str());
    decode_quote_escapes(query);
    webreq_dispatch(path, query);
    return 0;
}

int post_text_intake(const char* path) {
    // calloc zero-fills the buffer, so the text stays terminated even when no line is read.
    char* body = static_cast<char*>(std::calloc(kPostTextSize, 1));
    if (!body) return 0;
    size_t used = 0;
    // Reading stops after 128 lines or when only the terminator's byte is left. Each fgets appends
    // at the current end, so the lines are joined with their newlines kept.
    for (int line = 0; line < kPostTextLines && used + 1 < kPostTextSize; ++line) {
        if (!std::fgets(body + used, static_cast<int>(kPostTextSize - used), stdin)) break;
        used += std::strlen(body + used);
    }
    webreq_dispatch(path, body);
    std::free(body);
    return 0;
}

bool is_prestored_upload(const char* path) {
    return std::strcmp(path, "/1010") == 0 || std::strcmp(path, "/6082") == 0 ||
           std::strcmp(path, "/2079") == 0;
}

// The " & <param>" tail of an ordinary upload: the text after "param:" up to '&'.
std::string upload_param(const std::string& query) {
    size_t found = query.find("param:");
    if (found == std::string::npos) return {};
    size_t start = found + std::strlen("param:");
    size_t end = query.find('&', start);
    std::string value =
        query.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (value.size() > kUploadParamLimit) value.resize(kUploadParamLimit);
    return value;
}

int multipart_intake(const char* path) {
    const cgi_request& req = cgi_req();
    char argument[kUploadArgumentSize];
    // "/1010" is dispatched without parsing, so its body is left unread here. A failed parse gives
    // the process status 255.
    if (std::strcmp(path, "/1010") != 0 && cgi_parse_multipart(STDIN_FILENO) != 0) return 255;

    if (is_prestored_upload(path)) {
        std::snprintf(argument, sizeof argument, "temp & %s", req.query.c_str());
        webreq_dispatch(path, argument);
        return 0;
    }

    const cgi_form_entry* file = cgi_find_form_entry("file");
    // An upload is ignored with status 0 when it has no "file" entry, when the client name is
    // empty, or when that name has 128 characters or more.
    if (!file || file->file_name.empty() || file->file_name.size() >= kClientFileNameSize) return 0;

    if (std::strcmp(path, "/1019") == 0 || std::strcmp(path, "/oem") == 0) {
        std::snprintf(argument, sizeof argument, "%s & %s", file->temp_name.c_str(),
                      req.query.c_str());
        webreq_dispatch(path, argument);
        return 0;
    }

    // Example: the client name "C:\pics\a.jpg" gives the argument "/tmp/a.jpg".
    if (upload_base_name(file->file_name.c_str(), argument, sizeof argument) != 0) return 0;
    // A literal rename inside "/tmp": nothing of the client's name reaches a shell.
    if (nvr::rename_dev(file->temp_name.c_str(), argument) != 0) return 0;
    // With the query "x&param:7&y", the argument becomes "/tmp/a.jpg & 7".
    std::string param = upload_param(req.query);
    if (!param.empty()) {
        size_t used = std::strlen(argument);
        std::snprintf(argument + used, sizeof argument - used, " & %s", param.c_str());
    }
    webreq_dispatch(path, argument);
    return 0;
}

}  // namespace

// Example: "a%22b%2" becomes a"b%2. The write position never passes the read position, so the text
// can shrink in place without a copy.
void decode_quote_escapes(char* text) {
    if (!text) return;
    char* out = text;
    for (const char* in = text; *in;) {
        if (in[0] == '%' && in[1] == '2' && in[2] == '2') {
            *out++ = '"';
            in += 3;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
}

int upload_base_name(const char* client_file_name, char* out, size_t out_size) {
    const char* base = client_file_name;
    for (const char* p = client_file_name; *p; ++p) {
        // The last '/' or '\' wins, so both Unix and Windows client paths reduce to their final
        // component.
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    // The target must be a file directly inside /tmp.
    if (*base == '\0' || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) return -1;
    int used = std::snprintf(out, out_size, "/tmp/%s", base);
    // A result that would not fit in out_size counts as a failure, so a cut name is never
    // returned.
    return used > 0 && static_cast<size_t>(used) < out_size ? 0 : -1;
}

int cgi_run_request() {
    cgi_capture_environment();
    cgi_request& req = cgi_req();
    intake_kind kind = kind_of(req);
    if (kind == intake_kind::none) return 0;
    // No body is read for GET, so content_length is set to the query size instead.
    if (kind == intake_kind::get) req.content_length = static_cast<long>(req.query.size());

    char path[kPathSize];
    copy_cut(path, sizeof path, req.path.c_str());
    if (path[0] == '\0') return 0;
    const webreq_entry* route = webreq_find(path);
    if (!route) return 0;
    // Admission comes before any of the body is read.
    if (admit_request(*route) != 0) return 0;

    int status = 0;
    switch (kind) {
        case intake_kind::get:
            status = get_intake(path);
            break;
        case intake_kind::post_text:
            status = post_text_intake(path);
            break;
        case intake_kind::multipart:
            status = multipart_intake(path);
            break;
        case intake_kind::none:
            break;
    }
    // Handlers write their reply to stdout. The flush comes before the release, which removes
    // temporary upload files still under their temporary names.
    std::fflush(stdout);
    cgi_release_form_entries();
    return status;
}
