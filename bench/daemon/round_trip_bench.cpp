// Whole-process time of one CGI request that waits for the core daemon: start the CGI program,
// send the request, coresim replies at once, the reply builder answers, the process ends.
// Production pauses (NVR_TIME_SCALE 1): the 10 ms pause after the send is part of the figure.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/harness/coresim_fixture.h"
#include "tests/harness/session_login.h"

namespace {

void run_request(benchmark::State& state, const std::string& program, const std::string& path,
                 const std::string& query, const std::string& expected_start, bool logged_in = false) {
    nvrtest::coresim_fixture sim;
    sim.reply(1001, {{.echo = true}});
    nvrtest::cgi_call call{.path = path, .query = query, .env = {{"NVR_TIME_SCALE", "1"}}};
    if (logged_in) call.cookie = nvrtest::admin_cookie(sim.root());
    for (auto _ : state) {
        auto outcome = sim.run(call, program);
        std::string body = nvrtest::split_answer(outcome.out).body;
        if (body.compare(0, expected_start.size(), expected_start) != 0) {
            std::string message = "unexpected answer (is the route built yet?): ";
            message += outcome.out;
            state.SkipWithError(message.c_str());
            break;
        }
    }
}

// The probe program's waited route: request 1001, echoed reply, text answer.
void BM_WaitedRoundTrip(benchmark::State& state) {
    run_request(state, "daemon_probe", "/wait", "1001 round trip", "text 10: round trip");
}

// The same process without any daemon request (a route that is not registered): the cost of
// starting the program, for comparison.
void BM_ProcessWithoutRequest(benchmark::State& state) {
    run_request(state, "daemon_probe", "/none", "", "");
}

// webcgi's camera list ("/2001", request 3201 answered by coresim's demo table) for a logged-in
// administrator: admission, store read of the channel names, the waited request, the answer.
void BM_WebcgiCameraList(benchmark::State& state) {
    run_request(state, "webcgi", "/2001", "", "{ \"IPC\": [", true);
}

BENCHMARK(BM_WaitedRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_ProcessWithoutRequest)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_WebcgiCameraList)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
