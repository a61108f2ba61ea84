/*
 * Keeps login sessions and failed-login counters as small fixed-size files under /dev/shm: one
 * file per session id, and one per hashed (user, address) pair. session_create first lists the
 * sessions, which drops expired ones, and ends the least recently used sessions until there is
 * room. It then draws a random decimal id and writes the record through a temporary file and a
 * rename. session_lookup matches the request's cookies against that file and rewrites only its
 * last-use field. Failure records are read and rewritten under a lockf lock so that concurrent
 * request processes do not lose counts, and their folder is thinned once it holds more than 256
 * files.
 */
#include "webcgi/frame/session.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/core/nvr_root.h"
#include "platform/store/store.h"
#include "webcgi/frame/request.h"

namespace {

constexpr const char* kSessionDir = "/dev/shm/websession";
constexpr const char* kLoginFailDir = "/dev/shm/webloginfail";
constexpr int kMaxFailRecords = 256;

// On-disk layout of one failure file, always read and written whole at offset 0; a short or empty
// file reads as a zeroed record.
struct login_failures {
    int32_t count;
    int32_t reserved;
    int64_t first_failure;
    int64_t locked_until;
};

// Stored values of zero or below count as unset, so a stored timeout of 0 falls back to 1200
// instead of making every session expire after one second.
int param(const char* key, int fallback) {
    int value = get_param_int(kStoreMainDb, key, fallback);
    return value > 0 ? value : fallback;
}

int idle_timeout() {
    return param("session_idle_timeout", 1200);
}

// Requiring exactly 32 decimal digits also keeps "." entries and temporary ".new" files out of the
// session listing, and stops a cookie value from naming a path outside the folder.
bool valid_session_id(const char* id) {
    if (std::strlen(id) != kSessionIdLength) return false;
    for (const char* p = id; *p; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    }
    return true;
}

std::string session_path(const char* id) {
    return std::string(kSessionDir) + "/" + id;
}

// Both strings are terminated even after a short read, so later strcmp calls stop inside the
// buffers; only a full-size read counts as success.
bool read_session_file(const std::string& path, web_session* session) {
    int fd = nvr::open_dev(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    bool complete = read(fd, session, sizeof *session) == static_cast<ssize_t>(sizeof *session);
    close(fd);
    session->id[kSessionIdLength] = '\0';
    session->user[sizeof session->user - 1] = '\0';
    return complete;
}

// Writing to "<id>.new" and renaming it over the session file means another process reads either
// the old or the new full record; a failed write or rename removes the temporary file.
bool write_session_file(const web_session& session) {
    std::string path = session_path(session.id);
    std::string temp = path + ".new";
    int fd = nvr::open_dev(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    bool written = write(fd, &session, sizeof session) == static_cast<ssize_t>(sizeof session);
    close(fd);
    if (!written || nvr::rename_dev(temp.c_str(), path.c_str()) != 0) {
        nvr::unlink_dev(temp.c_str());
        return false;
    }
    return true;
}

// Every session file: (id, session). Ends the expired ones on the way.
std::vector<web_session> live_sessions(int64_t now) {
    std::vector<web_session> live;
    DIR* dir = opendir(nvr::host_path(kSessionDir).c_str());
    if (!dir) return live;
    int timeout = idle_timeout();
    while (dirent* entry = readdir(dir)) {
        if (!valid_session_id(entry->d_name)) continue;
        web_session session{};
        std::string path = session_path(entry->d_name);
        // Unreadable or short files are removed along with expired ones. Example: with timeout
        // 1200 and last_used 5000, now 6201 gives 1201 > 1200, so the file is deleted; at now 6200
        // it is kept.
        if (!read_session_file(path, &session) || now - session.last_used > timeout) {
            nvr::unlink_dev(path.c_str());
            continue;
        }
        live.push_back(session);
    }
    closedir(dir);
    return live;
}

// File of the failure counter of (name, address): a 64-bit FNV-1a digest of both.
std::string failure_path(const char* user) {
    // Each text is followed by an extra 0xff byte, so ("ab", "c") and ("a", "bc") hash
    // differently; a null user hashes as an empty name. The 16 hex digits name the file, so the
    // user name never appears in a path.
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash](const std::string& text) {
        for (unsigned char c : text) {
            hash ^= c;
            hash *= 1099511628211ull;
        }
        hash ^= 0xff;
        hash *= 1099511628211ull;
    };
    mix(user ? user : "");
    mix(cgi_req().remote_addr);
    char name[64];
    std::snprintf(name, sizeof name, "%s/%016llx", kLoginFailDir,
                  static_cast<unsigned long long>(hash));
    return name;
}

// Reads, changes and writes the failure record of (name, address) under its file lock.
template <class Change>
void update_failures(const char* user, Change change) {
    nvr::mkdirs_dev(kLoginFailDir, 0700);
    std::string path = failure_path(user);
    // The file is created when missing; its empty content then reads as a zeroed record below.
    int fd = nvr::open_dev(path.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0) return;
    // The lock serialises concurrent request processes, so two failures recorded at the same
    // moment both count.
    if (lockf(fd, F_LOCK, 0) == 0) {
        login_failures record{};
        if (pread(fd, &record, sizeof record, 0) != static_cast<ssize_t>(sizeof record))
            record = {};
        // When change returns false nothing is worth keeping and the file is removed; a failed
        // write also removes it rather than leave a partial record.
        if (change(record)) {
            if (pwrite(fd, &record, sizeof record, 0) != static_cast<ssize_t>(sizeof record)) {
                nvr::unlink_dev(path.c_str());
            }
        } else {
            nvr::unlink_dev(path.c_str());
        }
        lockf(fd, F_ULOCK, 0);
    }
    close(fd);
}

// Keeps the failure folder bounded: drops records whose window and lock have passed.
void prune_failures(int64_t now) {
    DIR* dir = opendir(nvr::host_path(kLoginFailDir).c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(dir);
    // Nothing is pruned while 256 or fewer files exist. Example with window 300: a record first
    // failed at 100 and locked until 400 is removed at now 401, since 301 > 300; one locked until
    // 500 stays.
    if (static_cast<int>(names.size()) <= kMaxFailRecords) return;
    int window = param("login_fail_window", 300);
    for (const std::string& name : names) {
        std::string path = std::string(kLoginFailDir) + "/" + name;
        int fd = nvr::open_dev(path.c_str(), O_RDONLY);
        if (fd < 0) continue;
        login_failures record{};
        bool complete = read(fd, &record, sizeof record) == static_cast<ssize_t>(sizeof record);
        close(fd);
        if (!complete || (record.locked_until <= now && now - record.first_failure > window)) {
            nvr::unlink_dev(path.c_str());
        }
    }
}

}  // namespace

// CLOCK_BOOTTIME keeps counting across suspend and is not moved by setting the wall clock, so
// session ages agree between processes.
int64_t session_clock() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return now.tv_sec;
}

bool make_session_id(char out[kSessionIdLength + 1]) {
    unsigned char random[kSessionIdLength];
    size_t got = 0;
    // getrandom may return fewer bytes than asked; the loop keeps filling until all 32 are in, and
    // an error or zero return fails the whole id.
    while (got < sizeof random) {
        ssize_t n = getrandom(random + got, sizeof random - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    for (int i = 0; i < kSessionIdLength; ++i) {
        // 250 is the largest multiple of 10 below 256: redraw above it to keep digits even.
        while (random[i] >= 250) {
            if (getrandom(&random[i], 1, 0) != 1) return false;
        }
        // Example: a drawn byte of 137 gives '7'; a byte of 252 is redrawn first.
        out[i] = static_cast<char>('0' + random[i] % 10);
    }
    out[kSessionIdLength] = '\0';
    return true;
}

void cookie_value(const char* name, char* out, size_t size) {
    out[0] = '\0';
    const std::string& cookie = cgi_req().cookie;
    size_t name_length = std::strlen(name);
    size_t pos = 0;
    // Walks the ';'-separated pairs, skipping leading spaces. Example: for "a=1; sessionId=42" and
    // name "sessionId", the pair "a=1" fails, pos moves past ';', the space is skipped and "42" is
    // copied. The '=' must follow the name directly, so "sessionIdX=1" does not match.
    while (pos < cookie.size()) {
        size_t end = cookie.find(';', pos);
        if (end == std::string::npos) end = cookie.size();
        size_t start = pos;
        while (start < end && cookie[start] == ' ') ++start;
        if (end - start > name_length && cookie.compare(start, name_length, name) == 0 &&
            cookie[start + name_length] == '=') {
            std::string value =
                cookie.substr(start + name_length + 1, end - start - name_length - 1);
            std::snprintf(out, size, "%s", value.c_str());
            return;
        }
        pos = end + 1;
    }
}

int session_create(int32_t user_id, const char* user, int32_t type, const int32_t* rights,
                   web_session* session) {
    if (!user || !rights || !session) return -1;
    if (nvr::mkdirs_dev(kSessionDir, 0700) != 0) return -1;
    int64_t now = session_clock();
    // Listing first also deletes expired session files, so they do not count against the limit.
    std::vector<web_session> live = live_sessions(now);
    // Room for the new session: end the least recently used ones.
    int keep = param("session_max", 32) - 1;
    // keep is one below session_max, to leave room for the new session. Example: session_max 32
    // with 33 live sessions ends the two least recently used ones, leaving 31.
    while (static_cast<int>(live.size()) > keep && !live.empty()) {
        auto oldest = live.begin();
        for (auto it = live.begin(); it != live.end(); ++it) {
            if (it->last_used < oldest->last_used) oldest = it;
        }
        nvr::unlink_dev(session_path(oldest->id).c_str());
        live.erase(oldest);
    }
    std::memset(session, 0, sizeof *session);
    // A failed random draw returns before anything is written.
    if (!make_session_id(session->id)) return -1;
    std::snprintf(session->user, sizeof session->user, "%s", user);
    session->user_id = user_id;
    session->type = type;
    std::memcpy(session->rights, rights, sizeof session->rights);
    // The address is stored with the session; session_lookup does not compare it.
    std::snprintf(session->address, sizeof session->address, "%s", cgi_req().remote_addr.c_str());
    session->created = session->last_used = now;
    return write_session_file(*session) ? 0 : -1;
}

int session_lookup(web_session* session) {
    char id[64], user[64];
    cookie_value("sessionId", id, sizeof id);
    cookie_value("userName", user, sizeof user);
    // Both cookies are required, and the user cookie must match the name stored in the file, so a
    // valid id sent with another user name is refused.
    if (!valid_session_id(id) || user[0] == '\0') return -1;
    std::string path = session_path(id);
    if (!read_session_file(path, session)) return -1;
    if (std::strcmp(session->id, id) != 0 || std::strcmp(session->user, user) != 0) return -1;
    int64_t now = session_clock();
    // An expired session found here is ended at once, without waiting for the next listing.
    if (now - session->last_used > idle_timeout()) {
        nvr::unlink_dev(path.c_str());
        return -1;
    }
    // Only the last_used field is rewritten, at its offset in the struct, and only when the second
    // has changed; a failed write is ignored and the lookup still succeeds.
    if (session->last_used != now) {
        session->last_used = now;
        int fd = nvr::open_dev(path.c_str(), O_WRONLY);
        if (fd >= 0) {
            ssize_t ignored = pwrite(fd, &session->last_used, sizeof session->last_used,
                                     offsetof(web_session, last_used));
            (void)ignored;
            close(fd);
        }
    }
    return 0;
}

void session_end_user(const char* user) {
    if (!user) return;
    // live_sessions also deletes expired files along the way; matching uses the name stored in
    // each file.
    for (const web_session& session : live_sessions(session_clock())) {
        if (std::strcmp(session.user, user) == 0) nvr::unlink_dev(session_path(session.id).c_str());
    }
}

bool login_is_locked(const char* user) {
    bool locked = false;
    int64_t now = session_clock();
    // A record with no count and no active lock makes the lambda return false, so the file that
    // the lookup just created is removed again.
    update_failures(user, [&](login_failures& record) {
        locked = record.locked_until > now;
        return record.count > 0 || locked;
    });
    return locked;
}

void login_record_failure(const char* user) {
    int64_t now = session_clock();
    int limit = param("login_fail_limit", 5);
    int window = param("login_fail_window", 300);
    int lock_time = param("login_lock_time", 300);
    update_failures(user, [&](login_failures& record) {
        // Example with the defaults (limit 5, window 300, lock 300): failures from 100 to 300
        // reach count 5 at 300 and lock until 600. A failure at 450 restarts the count at 1 with
        // first_failure 450, but leaves locked_until at 600.
        if (record.count == 0 || now - record.first_failure > window) {
            record.count = 0;
            record.first_failure = now;
        }
        if (++record.count >= limit) record.locked_until = now + lock_time;
        return true;
    });
    // Pruning follows a failure because failures are what leave files behind.
    prune_failures(now);
}

void login_clear_failures(const char* user) {
    // Returning false removes the file, which resets both the count and any lock for this name and
    // address.
    update_failures(user, [](login_failures&) { return false; });
}
