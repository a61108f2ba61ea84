/*
 * Fills the common part of an operation-log record from the captured request, taking the user from
 * the cookie and the client address from REMOTE_ADDR.
 */
#include "webcgi/frame/oplog.h"

#include <cstring>

#include "webcgi/frame/request.h"

int cookie_user_name(char out[64]) {
    if (!out) return -1;
    const std::string& cookie = cgi_req().cookie;
    size_t found = cookie.find("userName");
    if (found == std::string::npos) return -1;
    // The +1 steps over the '=' after the name, so "userName=bob; x=1" gives "bob".
    size_t start = found + std::strlen("userName") + 1;
    if (start > cookie.size()) start = cookie.size();
    size_t end = cookie.find(';', start);
    std::string value =
        cookie.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t equals = value.find('=');
    if (equals != std::string::npos) value = value.substr(equals + 1);
    if (value.size() > 63) value.resize(63);
    std::memcpy(out, value.c_str(), value.size() + 1);
    return 0;
}

int op_log_init(op_log_record* record) {
    if (!record) return -1;
    std::memset(record, 0, sizeof *record);
    record->main_type = kOpLogMainOperation;
    record->remote = 1;
    cookie_user_name(record->user);
    // The record was zeroed first, so the address stays terminated even when it is cut to 45
    // characters.
    std::strncpy(record->ip, cgi_req().remote_addr.c_str(), sizeof record->ip - 1);
    return 0;
}
