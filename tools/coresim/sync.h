// coresim's one control message, for test harnesses: a message of kind kCoresimSyncKind is
// answered (same kind, id and sequence, no payload) once every connection that coresim accepted
// before this one has closed, so that everything those clients sent is in the journal. It is not
// journalled. coresim waits at most kCoresimSyncLimitMs for the earlier connections.
#pragma once

#include <cstdint>

constexpr int32_t kCoresimSyncKind = 0x434E5953;  // "SYNC"
constexpr int kCoresimSyncLimitMs = 3000;
