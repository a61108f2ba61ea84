// Whole-process time of one CGI request that waits for the core daemon: start the CGI program,
// send the request, coresim replies at once, the reply builder answers, the process ends.
// Production pauses (NVR_TIME_SCALE 1): the 10 ms pause after the send is part of the figure.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/harness/coresim_fixture.h"

namespace {

void run_request(benchmark::State& state, const std::string& program, const std::string& path,
                 const std::string& query, const std::string& expected_start) {
    nvrtest::coresim_fixture sim;
    sim.reply(1001, {{.echo = true}});
    const nvrtest::cgi_call call{.path = path, .query = query, .env = {{"NVR_TIME_SCALE", "1"}}};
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

// webcgi's camera list ("/2001", request 3201 answered by coresim's demo table), once the camera
// routes exist; skipped with a note before that.
void BM_WebcgiCameraList(benchmark::State& state) {
    run_request(state, "webcgi", "/2001", "", "{");
}

BENCHMARK(BM_WaitedRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_ProcessWithoutRequest)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_WebcgiCameraList)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
