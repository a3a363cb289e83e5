// 1,000 "app.ping" calls from python3 through the client module (tervix.py) to the program's
// local API, against the same number of calls through Python's http.client to a plain
// http.server on loopback, both one connection per call. Each repetition runs both, one after
// the other, so that the ratio of the two compares like with like on a loaded machine.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>

#include <fstream>
#include <sstream>
#include <string>

#include "app/api/transport.h"
#include "app/py/interpreter.h"
#include "bench/smoke.h"

namespace {

using namespace tervix;

// A smoke run makes 20 calls.
const int kCalls = tervix::bench::full_or_smoke(1000, 20);

// The child's first line of output.
std::string first_line(app::py::Child& child) {
    std::string line;
    char c = 0;
    while (::read(child.stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// Seconds of processor time this process has used (the API's threads serve the calls).
double own_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Seconds of processor time another process has used, from /proc/PID/stat.
double process_cpu_seconds(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Timed {
    double wall = -1;
    double cpu = -1;  // the client's
};

// Runs a Python program that prints its elapsed and processor seconds (negative on failure).
Timed timed_python(const std::filesystem::path& python, const std::filesystem::path& folder,
                   const std::string& code) {
    app::py::ChildSpec spec{python, {"-P", "-c", code}, folder, {}, false};
    auto child = app::py::Child::start(spec);
    if (!child) return {};
    child->close_stdin();
    const std::string line = first_line(*child);
    child->wait();
    Timed timed;
    std::istringstream numbers(line);
    if (!(numbers >> timed.wall >> timed.cpu)) return {};
    return timed;
}

constexpr const char* kPeerServer = R"(
import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers["Content-Length"]))
        body = b'{"data":{"app":"tervix","tervix":1},"ok":true}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

void BM_ApiPingFromPython(benchmark::State& state) {
    auto python = app::py::find_python_from_environment();
    auto folder = app::py::make_driver_folder("tervix-bench");
    if (!python || !folder) return state.SkipWithError("no python3 or work folder");
    const std::string token = app::make_token();
    auto server = app::api_listen(
        token,
        [](const std::string&, const json::JsonValue&, const app::ApiStopFlag&) -> app::ApiResult {
            return json::parse_json_value(R"({"app":"tervix","tervix":1})").value();
        });
    if (!server) return state.SkipWithError("the API did not start");
    auto peer =
        app::py::Child::start({*python, {"-P", "-c", kPeerServer}, folder->path(), {}, true});
    if (!peer) return state.SkipWithError("the peer server did not start");
    const std::string peer_port = first_line(*peer);
    const std::string ours = fmt::format(
        "import sys, time\nsys.path.insert(0, '.')\nimport tervix\ntervix.connect({}, "
        "'{}')\ntervix.ping()\nt = time.perf_counter()\n"
        "c = time.process_time()\nfor _ in range({}): tervix.ping()\n"
        "print(time.perf_counter() - t, time.process_time() - c)\n",
        (*server)->port(), token, kCalls);
    const std::string theirs = fmt::format(
        "import time, json, http.client\nbody = json.dumps({{'method': 'app.ping', 'params': "
        "{{}}}})\n"
        "def call():\n    c = http.client.HTTPConnection('127.0.0.1', {}, timeout=30)\n"
        "    c.request('POST', '/rpc', body, {{'Content-Type': 'application/json'}})\n"
        "    json.loads(c.getresponse().read()); c.close()\n"
        "call()\nt = time.perf_counter()\nc = time.process_time()\nfor _ in range({}): call()\n"
        "print(time.perf_counter() - t, time.process_time() - c)\n",
        peer_port, kCalls);
    Timed ours_run, theirs_run;
    double ours_server = 0, theirs_server = 0;
    for (auto _ : state) {
        const double own_before = own_cpu_seconds();
        ours_run = timed_python(*python, folder->path(), ours);
        ours_server = own_cpu_seconds() - own_before;
        const double peer_before = process_cpu_seconds(peer->pid());
        theirs_run = timed_python(*python, folder->path(), theirs);
        theirs_server = process_cpu_seconds(peer->pid()) - peer_before;
        if (ours_run.wall <= 0 || theirs_run.wall <= 0)
            return state.SkipWithError("a timed run failed");
        state.SetIterationTime(ours_run.wall);
    }
    state.counters["ours_ms"] = ours_run.wall * 1e3;
    state.counters["peer_ms"] = theirs_run.wall * 1e3;
    state.counters["ratio"] = ours_run.wall / theirs_run.wall;
    // Processor time of client and server together: fairer than the wall clock on a loaded
    // machine, where every hand-over between threads waits for a processor.
    state.counters["cpu_ratio"] =
        (ours_run.cpu + ours_server) / std::max(1e-9, theirs_run.cpu + theirs_server);
    peer->kill();
}
BENCHMARK(BM_ApiPingFromPython)
    ->Iterations(1)
    ->Repetitions(tervix::bench::rounds(5))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
