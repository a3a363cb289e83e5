#include "app/lib/stacks/stack_lockstep.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/numeric.h"

namespace tervix::app {

namespace {

using MemberSize = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

// What the member threads and the calling thread share, under `lock`: the last band members may
// write (band b goes into the accumulator b mod 2), the rows each member has given (from the
// top), whether its read returned, and the stop.
struct Lockstep {
    std::array<engine::StackAccumulator*, 2> bands{};
    std::uint64_t band_rows = 1;
    std::uint64_t height = 0;
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t open_through = 0;
    bool stop = false;
    std::vector<std::uint64_t> delivered;
    std::vector<bool> finished;
};

// The member's rows, piece by piece: each piece's rows of an open band go into its slot of that
// band; rows of a later band wait until it is open. Nothing more is taken once the read stops.
void read_member(Lockstep& s, std::size_t member, const std::filesystem::path& path,
                 const FrameRowsRead& read_rows, std::expected<MemberSize, std::string>& result) {
    const auto take = [&](std::uint64_t row, const engine::RgbaImage& piece) {
        const std::uint64_t end = row + piece.height;
        for (std::uint64_t r = row; r < end;) {
            const std::uint64_t band = r / s.band_rows;
            {
                std::unique_lock held(s.lock);
                s.changed.wait(held, [&] { return s.stop || s.open_through >= band; });
                if (s.stop) return;
            }
            s.bands[band % 2]->add_median_rows(member, piece, row);
            r = std::min({end, s.height, engine::sat_mul(band + 1, s.band_rows)});
            {
                const std::lock_guard held(s.lock);
                s.delivered[member] = r;
            }
            s.changed.notify_all();
        }
    };
    try {
        result = read_rows(path, 0, s.height, true, take);
    } catch (const engine::MemoryError& refused) {
        result = std::unexpected(refused.message());
    } catch (const std::exception& failed) {
        result = std::unexpected(std::string(failed.what()));
    }
    {
        const std::lock_guard held(s.lock);
        s.finished[member] = true;
    }
    s.changed.notify_all();
}

}  // namespace

LockstepEnd read_members_in_lockstep(
    const std::vector<std::filesystem::path>& paths, const std::vector<bool>& taken,
    const FrameRowsRead& read_rows, std::uint64_t width, std::uint64_t height,
    std::uint64_t band_rows, bool hold_picture, const engine::StackRowSink& output,
    const engine::MemoryShare& share,
    const std::function<std::optional<std::string>(std::uint64_t bands_done)>& after_band) {
    const std::size_t n = paths.size();
    band_rows = std::clamp<std::uint64_t>(band_rows, 1, std::max<std::uint64_t>(height, 1));
    const std::uint64_t budget = engine::sat_mul(engine::sat_mul(12 * width, n), band_rows);
    // Two bands' accumulators: the members read one band while the other is finished.
    std::array<engine::StackAccumulator, 2> accumulators{
        engine::StackAccumulator::create_unaligned(width, height, engine::StackMode::Median, n,
                                                   budget, engine::StackOutput::Handed),
        engine::StackAccumulator::create_unaligned(width, height, engine::StackMode::Median, n,
                                                   budget, engine::StackOutput::Handed)};
    const std::uint64_t bands = accumulators[0].band_count();
    if (bands > 1) accumulators[1].begin_band(1);
    Lockstep s;
    s.bands = {&accumulators[0], &accumulators[1]};
    s.band_rows = accumulators[0].band_rows();
    s.height = height;
    s.open_through = std::min<std::uint64_t>(bands - 1, 1);
    s.delivered.assign(n, 0);
    s.finished.assign(n, false);
    std::vector<std::expected<MemberSize, std::string>> results(n, MemberSize{});
    std::vector<std::thread> threads;
    // Stops the members' use of their rows and waits for their reads to end.
    const auto halt = [&] {
        {
            const std::lock_guard held(s.lock);
            s.stop = true;
        }
        s.changed.notify_all();
        for (std::thread& t : threads) t.join();
        threads.clear();
    };
    LockstepEnd end;
    const auto failed = [&](std::size_t member) {
        end.failed_member = member;
        if (!results[member]) end.failure = results[member].error();
        return std::move(end);
    };
    try {
        for (std::size_t i = 0; i < n; ++i) {
            if (!taken[i]) continue;
            threads.emplace_back([&, i] {
                engine::MemoryContextGuard guard = engine::enter_memory_share(share);
                read_member(s, i, paths[i], read_rows, results[i]);
                engine::restore_memory_context(std::move(guard));
            });
        }
    } catch (const std::system_error&) {
        halt();
        return end;  // no thread for a member: neither done nor a member's failure
    }
    // The bands in order, each finished once every member has given its rows, then its
    // accumulator opened for the band after the next; an end of the read before the last band.
    const auto run_bands = [&]() -> std::optional<LockstepEnd> {
        for (std::uint64_t b = 0; b < bands; ++b) {
            engine::StackAccumulator& band = accumulators[b % 2];
            const std::uint64_t band_end = band.band_end();
            std::optional<std::size_t> short_member;
            {
                std::unique_lock held(s.lock);
                s.changed.wait(held, [&] {
                    for (std::size_t i = 0; i < n; ++i)
                        if (taken[i] && s.delivered[i] < band_end && !s.finished[i]) return false;
                    return true;
                });
                for (std::size_t i = 0; i < n && !short_member; ++i)
                    if (taken[i] && s.delivered[i] < band_end) short_member = i;
            }
            if (short_member) {
                halt();
                return failed(*short_member);
            }
            for (std::size_t i = 0; i < n; ++i)
                if (taken[i]) band.take_median_slot(i);
            if (hold_picture) {
                band.finish_band_into(end.picture);
            } else {
                band.finish_band(output);
            }
            if (auto stop = after_band(b + 1)) {
                halt();
                end.stopped = std::move(*stop);
                return std::move(end);
            }
            if (b + 2 < bands) {
                band.begin_band(b + 2);
                {
                    const std::lock_guard held(s.lock);
                    s.open_through = b + 2;
                }
                s.changed.notify_all();
            }
        }
        return std::nullopt;
    };
    // A refusal of the picture or while a band is finished stops the members before it goes on.
    try {
        if (hold_picture) end.picture = engine::RgbaImage::create_faulted(width, height);
        if (auto stopped = run_bands(); stopped) return std::move(*stopped);
    } catch (...) {
        halt();
        throw;
    }
    halt();
    const std::pair<std::uint64_t, std::uint64_t> size{width, height};
    for (std::size_t i = 0; i < n; ++i)
        if (taken[i] && (!results[i] || !*results[i] || **results[i] != size)) return failed(i);
    end.done = true;
    return end;
}

}  // namespace tervix::app
