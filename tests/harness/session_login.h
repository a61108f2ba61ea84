// Logging in for route tests: users made with `nvrdb`, sessions made by the real login route.
#pragma once

#include <string>
#include <vector>

#include "tests/harness/temp_root.h"

namespace nvrtest {

// Lower-case hex MD5 of a text (what the browser sends as "md5").
std::string md5_hex(const std::string& text);

// `nvrdb init` in the root unless its store exists. Returns nvrdb's exit status.
int ensure_store(const temp_root& root);

// `nvrdb user add NAME` with the password and extra arguments ("--type", "2", "--no-rights").
int add_user(const temp_root& root, const std::string& name, const std::string& password,
             const std::vector<std::string>& extra = {});

// Logs in through "/1000" and returns the Cookie header value of the session
// ("sessionId=...; userName=NAME"), or "" when the login failed.
std::string login_cookie(const temp_root& root, const std::string& name,
                         const std::string& password);

// An administrator "admin" (made when missing) and a live session of it.
std::string admin_cookie(const temp_root& root);

}  // namespace nvrtest
