/*
 * Writes CGI answers to standard output: a content-type header chosen by kind, then the body,
 * flushed at once. The status writers set g_reply_flag to 1 only after their answer is written.
 * This file defines that flag, and handlers waiting on a daemon reply read it.
 */
#include "webcgi/frame/answer.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "webcgi/frame/reply_flag.h"

std::atomic<int> g_reply_flag{0};

namespace {

const char* header_of(int kind) {
    switch (kind) {
        case kAnswerText:
            return "Content-type: text/plain\r\n\r\n";
        case kAnswerJson:
            return "Content-type: application/json\r\n\r\n";
        default:
            // kAnswerBodyOnly and unknown kinds write no header, so the caller must already have
            // written one.
            return "";
    }
}

}  // namespace

int cgi_answer(int kind, const char* text) {
    if (!text) return -1;
    std::fputs(header_of(kind), stdout);
    std::fwrite(text, 1, std::strlen(text), stdout);
    std::fflush(stdout);
    return 0;
}

int cgi_error(int kind) {
    if (kind == kAnswerText) return cgi_answer(kAnswerText, "CGI ERROR");
    if (kind == kAnswerJson) return cgi_answer(kAnswerJson, "{status:\"CGI ERROR\"}");
    return -1;
}

int cgi_answer_json(json_object* object) {
    if (!object) return -1;
    return cgi_answer(kAnswerJson, json_object_to_json_string(object));
}

int cgi_status_answer(int count, const void* reply) {
    if (count < 1 || !reply) return -1;
    int32_t status = 0;
    // The memcpy reads the first four bytes of the reply without needing the payload to be
    // aligned. count >= 1 is taken to mean that at least one item is there.
    std::memcpy(&status, reply, sizeof status);
    json_ptr answer(json_object_new_object());
    json_object_object_add(answer.get(), "status", json_object_new_int(status));
    cgi_answer_json(answer.get());
    // The flag is set after the answer has been flushed, so a handler that sees it never finds the
    // output still missing.
    g_reply_flag.store(1);
    return 0;
}

int cgi_status_text(int /*count*/, int status, const char* data) {
    char text[256];
    // Status 0 counts as OK. For example, -3 gives "CGI ERROR status:[-3]".
    int used = std::snprintf(text, sizeof text, "%s status:[%d]",
                             status >= 0 ? "CGI OK" : "CGI ERROR", status);
    // The data is appended only if the prefix fit, and snprintf cuts it to what is left of the 256
    // bytes.
    if (data && used >= 0 && static_cast<size_t>(used) < sizeof text) {
        std::snprintf(text + used, sizeof text - used, ", data:[%s]", data);
    }
    cgi_answer(kAnswerText, text);
    g_reply_flag.store(1);
    return 0;
}

int cgi_set_cookie(const char* name, const char* value, long seconds, const char* path,
                   const char* domain) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The expiry is now plus `seconds`, formatted in GMT with fixed English day and month names,
    // so the output does not depend on the locale.
    time_t expiry = std::time(nullptr) + seconds;
    struct tm utc {};
    gmtime_r(&expiry, &utc);
    // The line ends with a single CRLF, so a later header, such as an answer's content-type or
    // Location, must close the header block.
    std::printf(
        "Set-Cookie: %s=%s; domain=%s; expires=%s, %02d-%s-%04d %02d:%02d:%02d GMT; path=%s\r\n",
        name ? name : "", value ? value : "", domain ? domain : "", kDays[utc.tm_wday], utc.tm_mday,
        kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec,
        path ? path : "");
    return 0;
}

int cgi_location(const char* url) {
    // The blank line closes the headers, so this ends the response with no body.
    std::printf("Location: %s\r\n\r\n", url ? url : "");
    std::fflush(stdout);
    return 0;
}
