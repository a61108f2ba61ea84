// A CGI program on the real intake whose routes talk to the core daemon the way route handlers
// do, so daemon_request and the reply dispatcher are tested through real processes:
//   "/wait"     argument "<request id> <text>": sends the text, waits, answers from the reply
//   "/nowait"   the same without waiting; answers "OK"
//   "/oplog"    argument "<channel>": sends an operation-log record; answers "OK"
//   "/logaft"   like "/wait", then sends an operation-log record before checking the flag
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "webcgi/frame/answer.h"
#include "webcgi/frame/daemon.h"
#include "webcgi/frame/intake.h"
#include "webcgi/frame/oplog.h"
#include "webcgi/frame/routes.h"

namespace {

// Reply 6001: the payload as text, one item per byte.
int build_text(int count, const void* payload) {
    std::string text = "text " + std::to_string(count) + ": ";
    text.append(static_cast<const char*>(payload), static_cast<size_t>(count));
    cgi_answer(kAnswerText, text.c_str());
    g_reply_flag.store(1);
    return 0;
}

// Reply 6002: pairs of int32.
int build_pairs(int count, const void* payload) {
    std::string text = "pairs " + std::to_string(count) + ":";
    for (int i = 0; i < count; ++i) {
        int32_t pair[2];
        std::memcpy(pair, static_cast<const char*>(payload) + i * sizeof pair, sizeof pair);
        text += " " + std::to_string(pair[0]) + "," + std::to_string(pair[1]);
    }
    cgi_answer(kAnswerText, text.c_str());
    g_reply_flag.store(1);
    return 0;
}

const reply_builder kProbeReplies[] = {
    {6001, 1, build_text},
    {6002, 2 * sizeof(int32_t), build_pairs},
    {6003, sizeof(int32_t), cgi_status_answer},
};

// "<id> <text>" into the id and the text (may be empty).
const char* split_request(char* argument, int32_t* id) {
    *id = static_cast<int32_t>(std::strtol(argument, nullptr, 10));
    const char* text = std::strchr(argument, ' ');
    return text ? text + 1 : "";
}

int send_request(char* argument, int mode, bool log_after) {
    if (!argument) return -1;
    int32_t id = 0;
    const char* text = split_request(argument, &id);
    daemon_request(reply_dispatcher<kProbeReplies>, id, static_cast<uint32_t>(std::strlen(text)),
                   text, mode);
    if (log_after) {
        op_log_record record;
        op_log_init(&record);
        op_log_send(record);
    }
    daemon_disconnect();
    if (mode == kDaemonNoWait) return cgi_answer(kAnswerText, "OK");
    if (g_reply_flag.load() == 0) cgi_error(kAnswerText);
    return 0;
}

int wait_route(char* argument) {
    return send_request(argument, kDaemonWait, false);
}
int nowait_route(char* argument) {
    return send_request(argument, kDaemonNoWait, false);
}
int log_after_route(char* argument) {
    return send_request(argument, kDaemonWait, true);
}

int oplog_route(char* argument) {
    op_log_record record;
    op_log_init(&record);
    record.sub_type = 204;
    record.parameter = 903;
    record.chan_no = argument ? std::atoi(argument) : 0;
    op_log_send(record);
    daemon_disconnect();
    return cgi_answer(kAnswerText, "OK");
}

const webreq_entry kProbeRoutes[] = {
    {"/wait", wait_route, route_right::open},
    {"/nowait", nowait_route, route_right::open},
    {"/oplog", oplog_route, route_right::open},
    {"/logaft", log_after_route, route_right::open},
};

}  // namespace

int main() {
    webreq_register(kProbeRoutes, sizeof kProbeRoutes / sizeof kProbeRoutes[0]);
    return cgi_run_request();
}
