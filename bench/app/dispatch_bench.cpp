// Dispatch overhead per call: name lookup, call building, argument reading and the answer, for a
// synchronous command and for an asynchronous one (which adds the hop through the runtime).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/lib/frame/args.h"

namespace {

using namespace tervix;

void BM_FindCommand(benchmark::State& state) {
    // Build_info differs from build_info only in the case of its first letter, so the lookup also
    // meets a near match. The index wraps over the five names, and the reported time is an average
    // over them.
    const char* names[] = {"render_preview", "build_info", "usb_camera_liveview_frame",
                           "Build_info", "set_image_rating"};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(app::find_command(names[i++ % std::size(names)]));
    }
}
BENCHMARK(BM_FindCommand);

void BM_DispatchSync(benchmark::State& state) {
    // Built once before the loop, so the timings cover calls and not the making of the handler.
    auto handler = app::make_invoke_handler(std::make_shared<const app::AppHooks>());
    std::size_t bytes = 0;
    for (auto _ : state) {
        handler({"denoise_tiles", R"({"width":6000,"height":4000})", "main"},
                [&](shell::InvokeAnswer answer) { bytes += answer.json.size(); });
    }
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_DispatchSync);

void BM_DispatchAsyncRoundTrip(benchmark::State& state) {
    auto handler = app::make_invoke_handler(std::make_shared<const app::AppHooks>());
    std::mutex mutex;
    std::condition_variable cv;
    bool answered = false;
    for (auto _ : state) {
        {
            // The flag is cleared before the call goes out. Left true from the previous iteration,
            // it would let the wait return before this answer arrived.
            std::lock_guard lock(mutex);
            answered = false;
        }
        handler({"serve_status", "{}", "main"}, [&](shell::InvokeAnswer) {
            // Notifying with the mutex held keeps the waiter from going on, and so cv from being
            // destroyed, until notify_one has returned.
            std::lock_guard lock(mutex);
            answered = true;
            cv.notify_one();
        });
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return answered; });
    }
}
// The calling thread sleeps while it waits, so its CPU time would leave out most of the round
// trip.
BENCHMARK(BM_DispatchAsyncRoundTrip)->UseRealTime();

void BM_ReadU8Argument(benchmark::State& state) {
    for (auto _ : state) {
        // The message is built afresh in each iteration, so its string copies count in the time
        // along with reading stars as 4.
        app::CallMessage message;
        message.command = "set_image_rating";
        message.payload.data = std::string(R"({"imageId":"img_0123456789ab","stars":4})");
        benchmark::DoNotOptimize(app::command_arg_u8({message.command, "stars", message}));
    }
}
BENCHMARK(BM_ReadU8Argument);

}  // namespace
