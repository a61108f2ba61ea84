/*
 * Builds logged-in sessions for route tests. Users go into the root's store through the nvrdb
 * program, and sessions come from posting login JSON to the CGI route "/1000". add_user first
 * makes sure the store exists. login_cookie sends the MD5 hex of the password and turns the
 * answer's sessionId into a Cookie value. admin_cookie chains the two.
 */
#include "tests/harness/session_login.h"

#include <json-c/json.h>
#include <openssl/evp.h>

#include <cstdio>

#include "tests/harness/cgi_runner.h"
#include "tests/harness/process_runner.h"

namespace nvrtest {

std::string md5_hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest reports the digest length in length (16 bytes for MD5), and the loop turns each
    // byte into two hex characters, giving 32 characters.
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        // pair holds two digits plus the terminator; %02x keeps a leading zero, so byte 0x0a
        // becomes "0a" and never a single "a".
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

int ensure_store(const temp_root& root) {
    // An existing main store is left as it is, so every add_user can call this without rerunning
    // init.
    if (root.exists("/mnt/nand/app/qxdb.db")) return 0;
    return run_process({bin_path("nvrdb"), "--root", root.path(), "init"}, {}, "").exit_status;
}

int add_user(const temp_root& root, const std::string& name, const std::string& password,
             const std::vector<std::string>& extra) {
    if (int status = ensure_store(root); status != 0) return status;
    std::vector<std::string> argv = {bin_path("nvrdb"), "--root", root.path(), "user", "add", name};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // The password reaches nvrdb on standard input, not on its command line.
    return run_process(argv, {}, password).exit_status;
}

std::string login_cookie(const temp_root& root, const std::string& name,
                         const std::string& password) {
    cgi_call call;
    call.method = "POST";
    call.path = "/1000";
    call.content_type = "application/json";
    call.body = "{\"userName\":\"" + name + "\",\"md5\":\"" + md5_hex(password) + "\"}";
    // Without a core daemon the operation record's send retries finish at once.
    if (!getenv("NVR_TIME_SCALE")) call.env["NVR_TIME_SCALE"] = "0.0001";
    process_outcome outcome = run_cgi(root, call);
    json_object* answer = json_tokener_parse(split_answer(outcome.out).body.c_str());
    json_object* session = nullptr;
    std::string cookie;
    // A failed run, unparsable output or an answer without sessionId leaves cookie empty, which
    // callers read as a failed login.
    if (answer && json_object_object_get_ex(answer, "sessionId", &session)) {
        cookie = "sessionId=" + std::string(json_object_get_string(session)) + "; userName=" + name;
    }
    json_object_put(answer);
    return cookie;
}

std::string admin_cookie(const temp_root& root) {
    const std::string password = "admin-test-password";
    // The add's status is ignored (it fails when admin already exists), so only the login decides
    // whether a cookie comes back.
    add_user(root, "admin", password);
    return login_cookie(root, "admin", password);
}

}  // namespace nvrtest
