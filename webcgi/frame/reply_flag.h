// The process-wide reply flag: 0 while no daemon reply has been handled. The waiting handler
// reads it; reply code running on the socket's receiving thread sets it after it answered and
// stored any reply data.
#pragma once

#include <atomic>

extern std::atomic<int> g_reply_flag;
