/*
 * Keeps a fixed table of routes from path to handler, filled from the route modules, and passes a
 * handler argument to the route whose path matches exactly. Free slots are tracked by in_use, so
 * slots emptied by unregistering are reused by later registrations.
 */
#include "webcgi/frame/routes.h"

#include <cstring>

#include "webcgi/frame/debug_log.h"
#include "webcgi/routes/modules.h"

namespace {

struct webreq_table {
    webreq_entry slots[kMaxWebreqCount];
    uint8_t in_use[kMaxWebreqCount];
    int used;
};

webreq_table g_table{};

}  // namespace

int webreq_register(const webreq_entry* entries, int count) {
    if (!entries || count <= 0) return -1;
    // A batch that would bring the count to kMaxWebreqCount or more is refused whole, so no batch
    // is ever half registered.
    if (count + g_table.used >= kMaxWebreqCount) {
        cgi_debug_log("dispatchreq", __LINE__, "",
                      "[kel debug] WEBREQ exceeded maximum value(MAX_WEBREQ_COUNT)");
        return -1;
    }
    int next = 0;
    for (int slot = 0; slot < kMaxWebreqCount && next < count; ++slot) {
        if (g_table.in_use[slot]) continue;
        g_table.slots[slot] = entries[next++];
        g_table.in_use[slot] = 1;
        ++g_table.used;
    }
    return 0;
}

int webreq_unregister(const webreq_entry* entries, int count) {
    if (!entries || count <= 0) return -1;
    for (int slot = 0; slot < kMaxWebreqCount; ++slot) {
        if (!g_table.in_use[slot]) continue;
        for (int i = 0; i < count; ++i) {
            // Every slot whose path matches any of the listed paths is cleared, duplicates
            // included.
            if (std::strcmp(g_table.slots[slot].path, entries[i].path) == 0) {
                g_table.slots[slot] = webreq_entry{};
                g_table.in_use[slot] = 0;
                --g_table.used;
                break;
            }
        }
    }
    return 0;
}

const webreq_entry* webreq_find(const char* path) {
    if (!path) return nullptr;
    for (int slot = 0; slot < kMaxWebreqCount; ++slot) {
        // When paths are duplicated, the lowest slot wins.
        if (g_table.in_use[slot] && std::strcmp(g_table.slots[slot].path, path) == 0) {
            return &g_table.slots[slot];
        }
    }
    return nullptr;
}

int webreq_dispatch(const char* path, char* argument) {
    const webreq_entry* entry = webreq_find(path);
    // -1 means no route or no handler; otherwise the handler's own result is returned.
    if (!entry || !entry->handler) return -1;
    return entry->handler(argument);
}

void register_route_modules() {
    for (const route_module* module : kRouteModules) {
        // A module that does not fit is left unregistered, while the other modules still register.
        if (module->count > 0) webreq_register(module->routes, module->count);
    }
}

void unregister_route_modules() {
    for (const route_module* module : kRouteModules) {
        if (module->count > 0) webreq_unregister(module->routes, module->count);
    }
}
