// The request intake: reads the request of this process and dispatches it.
#pragma once

#include <cstddef>

// Runs one whole request: environment, body, admission, dispatch, clean-up. Returns the exit
// status of the process (0, or 255 after a failed multipart parse).
int cgi_run_request();

// Replaces every "%22" by '"' in place, left to right without overlap.
void decode_quote_escapes(char* text);

// The argument of a multipart upload to an ordinary route: "/tmp/<base name>" plus " & <param>"
// when the query holds "param:". Returns -1 when the base name cannot name a file in /tmp.
int upload_base_name(const char* client_file_name, char* out, size_t out_size);
