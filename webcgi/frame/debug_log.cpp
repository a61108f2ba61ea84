#include "webcgi/frame/debug_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "platform/core/nvr_root.h"

int cgi_debug_log(const char* file, int line, const char* function, const char* format, ...) {
    char message[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format ? format : "", args);
    va_end(args);

    time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char text[2048];
    // The whole line is cut to 2047 characters, like the message.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
    std::snprintf(
        text, sizeof text, "[tarvo debug] %4d-%02d-%02d %02d:%02d:%02d  %s:%d in %s: %s\n",
        local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
        local.tm_sec, file ? file : "", line, function ? function : "", message);
#pragma GCC diagnostic pop
    FILE* log = nvr::fopen_dev("/mnt/nand/cgi_log.txt", "a");
    if (!log) return -1;
    std::fputs(text, log);
    std::fclose(log);
    return 0;
}
