// JSON names of the user record's right flags, in the record's order.
#pragma once

#include "platform/store/records.h"

inline const char* const kLocalRightKeys[kRightCount] = {
    "localLiveView", "localPlayback", "localRetrieve", "localSmartAnalysis", "localEvent",
    "localCamera",   "localStorage",  "localSettings", "localStatus",        "localShutdown"};
inline const char* const kRemoteRightKeys[kRightCount] = {
    "remoteLiveView", "remotePlayback", "remoteRetrieve", "remoteSmartAnalysis", "remoteEvent",
    "remoteCamera",   "remoteStorage",  "remoteSettings", "remoteStatus",        "remoteShutdown"};
