// Answer writers: HTTP header and body on standard output.
#pragma once

#include <json-c/json.h>

#include <memory>

enum answer_kind : int { kAnswerText = 0, kAnswerJson = 1, kAnswerBodyOnly = 2 };

int cgi_answer(int kind, const char* text);
// "CGI ERROR" (kind 0) or {status:"CGI ERROR"} (kind 1).
int cgi_error(int kind);
// Writes the JSON answer of a serialised object or array (json-c default serialisation).
int cgi_answer_json(json_object* object);
// {"status": first int32 of the reply}; sets the reply flag to 1. Nothing when count < 1 or no
// data.
int cgi_status_answer(int count, const void* reply);
// "CGI OK status:[%d]" / "CGI ERROR status:[%d]" with ", data:[%s]"; sets the reply flag to 1.
int cgi_status_text(int count, int status, const char* data);
int cgi_set_cookie(const char* name, const char* value, long seconds, const char* path,
                   const char* domain);
int cgi_location(const char* url);

// Owner of a json-c reference: released when it goes out of scope.
struct json_releaser {
    void operator()(json_object* object) const { json_object_put(object); }
};
using json_ptr = std::unique_ptr<json_object, json_releaser>;
