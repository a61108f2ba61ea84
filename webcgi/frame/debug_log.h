// The debug log "/mnt/nand/cgi_log.txt": one "[tarvo debug]" line per event of interest.
#pragma once

int cgi_debug_log(const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#define CGI_DEBUG(...) cgi_debug_log(__FILE_NAME__, __LINE__, "", __VA_ARGS__)
