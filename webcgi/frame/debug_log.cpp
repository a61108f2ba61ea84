/*
 * Appends one line to a debug log file: a local timestamp, then file, line and function, then the
 * printf-style message. The file is opened through nvr::fopen_dev on each call and closed again,
 * so no handle is kept between calls.
 */
#include "webcgi/frame/debug_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/core/nvr_root.h"

namespace {

constexpr size_t kLineSize = 2048;

}  // namespace

int cgi_debug_log(const char* file, int line, const char* function, const char* format, ...) {
    char message[kLineSize] = "";
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, sizeof message, format, args);
        va_end(args);
    }

    time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char text[kLineSize];
    int used = std::snprintf(
        text, sizeof text,
        "[tarvo debug] %4d-%02d-%02d %02d:%02d:%02d  %s:%d in %s: ", local.tm_year + 1900,
        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
        file ? file : "", line, function ? function : "");
    // A negative value means snprintf failed to format the prefix; nothing is written.
    if (used < 0) return -1;
    // The whole line, message and newline included, is cut to 2047 characters.
    size_t length =
        static_cast<size_t>(used) < sizeof text - 1 ? static_cast<size_t>(used) : sizeof text - 1;
    // The message is bounded by the space left after the prefix. For example, a 60-character
    // prefix leaves 1987 characters for the message.
    size_t message_length = strnlen(message, sizeof text - 1 - length);
    std::memcpy(text + length, message, message_length);
    length += message_length;
    // The newline is dropped when prefix and message already fill all 2047 characters.
    if (length < sizeof text - 1) text[length++] = '\n';
    text[length] = '\0';

    FILE* log = nvr::fopen_dev("/mnt/nand/cgi_log.txt", "a");
    // If the open fails, the line is lost and the caller gets -1.
    if (!log) return -1;
    std::fputs(text, log);
    std::fclose(log);
    return 0;
}
