// Login sessions on volatile storage ("/dev/shm/websession/<id>"): a reboot logs everyone out.
// One small file per session holds the user, the user's remote rights at login, the address and
// the time of last use (boot-time clock, shared by all webcgi processes).
//
// Store parameters (qxdb.db):
//   "session_idle_timeout"  seconds of idleness after which a session ends (default 1200)
//   "session_max"           live sessions kept; a login beyond it ends the least recently used
//                           one (default 32)
//   "login_fail_limit"      failed logins of one name from one address ... (default 5)
//   "login_fail_window"     ... within this many seconds (default 300) lock that name for that
//   "login_lock_time"       address for this many seconds (default 300): its logins are answered
//                           as a wrong password without checking the digest
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kSessionIdLength = 32;
constexpr int kSessionRightCount = 10;

struct web_session {
    char id[kSessionIdLength + 1];
    char user[64];
    uint8_t reserved[3];
    int32_t user_id;
    int32_t type;  // 0: administrator
    int32_t rights[kSessionRightCount];
    char address[52];
    int64_t created;    // seconds on the boot-time clock
    int64_t last_used;  // seconds on the boot-time clock
};
static_assert(sizeof(web_session) == 216);
static_assert(offsetof(web_session, user_id) == 100);
static_assert(offsetof(web_session, created) == 200);

// Seconds on the boot-time clock.
int64_t session_clock();

// Makes a session with a fresh 32-digit id for the user (id, name, type, remote rights) and
// the request's address. Ends expired sessions first and keeps at most "session_max".
// Returns 0 and fills `session`, or -1.
int session_create(int32_t user_id, const char* user, int32_t type, const int32_t* rights,
                   web_session* session);

// The live session of the request's "sessionId" and "userName" cookies, its last use renewed.
// -1 when there is none (no cookie, unknown id, another user, expired: an expired one is ended).
int session_lookup(web_session* session);

// Ends every session of the named user (its rights or password changed, or it was deleted).
void session_end_user(const char* user);

// Failed-login throttling for (name, request address).
bool login_is_locked(const char* user);
void login_record_failure(const char* user);
void login_clear_failures(const char* user);

// Value of a cookie of the request ("" when absent), cut to size - 1 characters.
void cookie_value(const char* name, char* out, size_t size);

// 32 decimal digits from the kernel's random source; false when it fails.
bool make_session_id(char out[kSessionIdLength + 1]);
