// The route table: request paths to handlers. Route modules register their arrays in a fixed
// order before the intake dispatches.
#pragma once

#include <cstdint>

// What a session must hold to use a route. The ten user rights follow the user record's order.
enum class route_right : uint8_t {
    open,     // no session needed (login page only; see admission.cpp)
    session,  // any logged-in user
    live_view,
    playback,
    retrieve,
    smart_analysis,
    event,
    camera,
    storage,
    settings,
    status,
    shutdown,
    admin,  // administrators (user type 0) only
};

using webreq_handler = int (*)(char* argument);

struct webreq_entry {
    char path[8];  // at most 7 characters ("/vb.htm" uses all 7)
    webreq_handler handler;
    route_right right;
};

constexpr int kMaxWebreqCount = 512;

int webreq_register(const webreq_entry* entries, int count);
int webreq_unregister(const webreq_entry* entries, int count);
// Runs the handler of `path` and returns its result; -1 when there is none.
int webreq_dispatch(const char* path, char* argument);
// The registered route of `path`, or null.
const webreq_entry* webreq_find(const char* path);

// A route module's array, as registered.
struct route_module {
    const char* name;
    const webreq_entry* routes;
    int count;
};

// Registers the eleven route modules in their fixed order; unregisters them at exit.
void register_route_modules();
void unregister_route_modules();
