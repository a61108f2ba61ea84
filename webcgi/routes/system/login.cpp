// Login, session check and the small flag routes of the login page.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "platform/core/nvr_root.h"
#include "platform/store/records.h"
#include "webcgi/frame/answer.h"
#include "webcgi/frame/daemon.h"
#include "webcgi/frame/json_input.h"
#include "webcgi/frame/request.h"
#include "webcgi/frame/session.h"
#include "webcgi/routes/system/system.h"
#include "webcgi/routes/system/user_json.h"

namespace {

// login_type returns one of these two values instead of a user type; kLoginDisabled is given for a
// correct login of a user of type kDisabledUserType.
constexpr int kLoginFailed = -1;
constexpr int kLoginDisabled = -2;
constexpr int kDisabledUserType = 3;
// The daemon answers this request with reply 8504, handled by build_session_check.
constexpr int kSessionCheckRequest = 3504;
// Lifetime in seconds of the guest cookies that build_session_check sets when the session is not
// valid.
constexpr int kCookieSeconds = 600;

// The user type of a correct login, or -1 / -2. A wrong password gives -1 whether or not the
// name exists, also for a disabled user, so that the answer never tells which names exist.
int login_type(const char* name, const char* digest, user_record* user) {
    // A locked name returns before the store is read, so no further failure is recorded for it.
    if (login_is_locked(name)) return kLoginFailed;
    bool found = read_user_by_name(kStoreMainDb, user, name) == 0;
    // An empty stored password never matches. strcasecmp makes the digest comparison ignore letter
    // case.
    bool matches = found && user->password[0] != '\0' && strcasecmp(user->password, digest) == 0;
    if (!matches) {
        login_record_failure(name);
        return kLoginFailed;
    }
    login_clear_failures(name);
    // Failures are cleared before the type check, so a correct password for a disabled user resets
    // its count and still gives -2.
    return user->type == kDisabledUserType ? kLoginDisabled : user->type;
}

void add_rights(json_object* answer, const char* const* keys, const int32_t* rights) {
    // Both keys and rights must hold kRightCount entries.
    for (int i = 0; i < kRightCount; ++i) json_add_int(answer, keys[i], rights[i]);
}

void add_device_identity(json_object* answer) {
    char hardware[32], software[256], model[256];
    get_param_value(kStoreMainDb, "hardware_version", hardware, sizeof hardware, "V1.1");
    get_param_value(kStoreMainDb, "software_version", software, sizeof software, "7x.7.0.9");
    get_param_value(kStoreMainDb, "model", model, sizeof model, "");
    json_add_int(answer, "failoverMode", get_param_int(kStoreMainDb, "failover_mode", 0));
    // sameChannel is 1 only when the stored value is exactly 2.
    json_add_int(answer, "sameChannel", get_param_int(kStoreMainDb, "same_channel_exist", 0) == 2);
    json_add_text(answer, "hardwareVersion", hardware);
    json_add_text(answer, "softwareVersion", software);
    json_add_text(answer, "model", model);
}

void add_login_members(json_object* answer, const user_record& user, const char* session_id) {
    json_add_text(answer, "userName", user.name);
    json_add_int(answer, "permission", user.permission);
    add_rights(answer, kLocalRightKeys, user.local_rights);
    json_add_text(answer, "localliveview", user.localliveview);
    json_add_text(answer, "localplayback", user.localplayback);
    json_add_int(answer, "remotePermisson", user.remote_permission);
    add_rights(answer, kRemoteRightKeys, user.remote_rights);
    json_add_text(answer, "remoteliveview", user.remoteliveview);
    json_add_text(answer, "remoteplayback", user.remoteplayback);
    json_add_text(answer, "sessionId", session_id);
    add_device_identity(answer);
}

void send_operation(int sub_type, const char* user) {
    op_log_record record;
    op_log_init(&record);
    record.sub_type = sub_type;
    record.parameter = kOpLogNoParameter;
    if (user) copy_cut(record.user, user);
    op_log_send(record);
}

// Reply 8504: int32 values; the first says whether the page's session is valid.
int build_session_check(int count, const void* payload) {
    int32_t valid = 0;
    // A reply without an item leaves valid at 0, so it is treated as an invalid session.
    if (count >= 1) std::memcpy(&valid, payload, sizeof valid);
    if (valid != 0) {
        cgi_location("../../html/home.html");
    } else {
        char domain[50];
        // The Host value is cut to 49 characters, and any ":port" is removed so the cookie domain
        // is only the host name; for example, "name:8080" becomes "name".
        std::snprintf(domain, sizeof domain, "%s", cgi_req().host.c_str());
        if (char* port = std::strchr(domain, ':')) *port = '\0';
        const char* const cookies[][2] = {{"userName", "temp"},
                                          {"userType", "2"},
                                          {"permission", "0"},
                                          {"sessionId", "0"},
                                          {"language", "en-US"}};
        for (const auto& cookie : cookies)
            cgi_set_cookie(cookie[0], cookie[1], kCookieSeconds, "/", domain);
        cgi_location("../../html/index.html");
    }
    g_reply_flag.store(1);
    return 0;
}

const reply_builder kLoginReplies[] = {
    {reply_id_of(kSessionCheckRequest), sizeof(int32_t), build_session_check},
};

int clear_flag(const char* key) {
    return cgi_answer(kAnswerText, set_param_int(kStoreMainDb, key, 0) == 0 ? "OK" : "ERROR");
}

}  // namespace

int login_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    if (!request) return -1;
    nvr::mkdirs_dev("/mnt/nand/ssl/tmp", 0755);
    char name[256], digest[33];
    json_text(request.get(), "userName", name, sizeof name);
    // 33 bytes hold a 32-character hex MD5 digest plus its NUL.
    json_text(request.get(), "md5", digest, sizeof digest);

    user_record user{};
    int type = login_type(name, digest, &user);
    web_session session{};
    // A session is created only for a successful login; if creating it fails, the answer is an
    // error instead of a type.
    if (type != kLoginFailed && type != kLoginDisabled &&
        session_create(user.id, user.name, user.type, user.remote_rights, &session) != 0) {
        return cgi_error(kAnswerText);
    }
    json_ptr answer(json_object_new_object());
    // "type" is always sent. Answers of -1 or -2 carry nothing else.
    json_add_int(answer.get(), "type", type);
    if (type != kLoginFailed && type != kLoginDisabled) {
        add_login_members(answer.get(), user, session.id);
        send_operation(201, name);
        daemon_disconnect();
    }
    return cgi_answer(kAnswerText, json_object_to_json_string(answer.get()));
}

int session_check_handler(char* argument) {
    if (!argument) return -1;
    char payload[256] = {};
    // The argument is copied into a zeroed 256-byte buffer and cut to 255 characters; all 256
    // bytes are sent.
    std::snprintf(payload, sizeof payload, "%s", argument);
    daemon_request(reply_dispatcher<kLoginReplies>, kSessionCheckRequest, sizeof payload, payload,
                   kDaemonWait);
    daemon_disconnect();
    // A flag of 0 means build_session_check wrote no answer for this request, so an error answer
    // is sent.
    if (g_reply_flag.load() == 0) return cgi_error(kAnswerText);
    return 0;
}

int operation_record_handler(char*) {
    send_operation(202, nullptr);
    daemon_disconnect();
    return cgi_answer(kAnswerText, "OK");
}

int clear_db_update_flag(char*) {
    // Both flag routes set the stored value to 0 and answer "OK" or "ERROR".
    return clear_flag("qxfs_dbup");
}
int clear_permission_update_flag(char*) {
    return clear_flag("permission_update");
}
