// Admission of a request before its route runs.
//
// Every route names the right it needs (route table of its module). `open` routes are the few
// the login page needs before there is a session:
//   "/1000"  the login itself
//   "/1018"  the session check, which relays the page's own session data to the core daemon and
//            answers only with a redirect
// Every other route needs the "sessionId" and "userName" cookies of a live session (else
// Status: 401) and, beyond `session`, the matching remote right of the session's user, or an
// administrator (user type 0) for `admin` routes (else Status: 403). A refused request runs no
// handler and reads no body.
#include "webcgi/frame/admission.h"

#include <cstdio>

#include "platform/store/records.h"
#include "webcgi/frame/session.h"

namespace {

constexpr int kAdministratorType = 0;

// The rights of the route table follow the order of the user record's right flags.
static_assert(static_cast<int>(route_right::shutdown) - static_cast<int>(route_right::live_view) ==
              kRightShutdown);
static_assert(static_cast<int>(route_right::camera) - static_cast<int>(route_right::live_view) ==
              kRightCamera);
static_assert(kSessionRightCount == kRightCount);

void refuse(const char* status, const char* text) {
    std::printf("Status: %s\r\nContent-type: text/plain\r\n\r\n%s\n", status, text);
    std::fflush(stdout);
}

bool session_has_right(const web_session& session, route_right right) {
    if (session.type == kAdministratorType) return true;
    switch (right) {
        case route_right::open:
        case route_right::session:
            return true;
        case route_right::admin:
            return false;
        default:
            break;
    }
    int index = static_cast<int>(right) - static_cast<int>(route_right::live_view);
    return index >= 0 && index < kSessionRightCount && session.rights[index] != 0;
}

}  // namespace

int admit_request(const webreq_entry& route) {
    if (route.right == route_right::open) return 0;
    web_session session{};
    if (session_lookup(&session) != 0) {
        refuse("401 Unauthorized", "login required");
        return -1;
    }
    if (!session_has_right(session, route.right)) {
        refuse("403 Forbidden", "permission denied");
        return -1;
    }
    return 0;
}
