// coresim: the core-daemon simulator. It serves the message socket of webcgi, journals every
// request and answers from a reply script or from its built-in demo answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sim_request {
    int32_t id = 0;
    std::vector<uint8_t> payload;
};

struct sim_reply {
    int32_t id = 0;
    std::vector<uint8_t> payload;
    int delay_ms = 0;  // pause before this reply is sent
};

// The replies that the script file gives for a request. Returns 1 when the script names the
// request (the replies, none for a silent entry, are appended to `out`), 0 when the script has
// no entry for it, is missing or cannot be read.
//
// Script: a JSON object keyed by request id (decimal text); each value is
//   {"silent": true}, or
//   {"reply": [{"id": N, "payload": "<hex>", "echo": true, "delay_ms": N}, ...]}
// where every member of a reply is optional: the id defaults to request id + 5000, the payload
// to none; "echo" sends the request's own payload; "delay_ms" pauses before the reply.
int script_replies(const std::string& script_file, const sim_request& request,
                   std::vector<sim_reply>& out);

// The built-in demo answer of a request, appended to `out`. False when there is none.
bool demo_replies(const sim_request& request, std::vector<sim_reply>& out);

std::string to_hex(const uint8_t* data, size_t length);
// Lower- or upper-case hex digits, even count. False (out unchanged) otherwise.
bool from_hex(const char* text, std::vector<uint8_t>& out);
