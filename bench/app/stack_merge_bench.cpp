// Stack documents opened at full size, as whole processes: `tervix-dev stack open` of a median
// stack of seven 24 MP photographs, of three, and of three that carry an sRGB profile, against
// `vips bandrank` (the middle frame) of the same files (for the three, also bandrank's median
// written as a 16-bit TIFF, the depth of ours), and of an hdr stack of three 24 MP brackets
// (0.5x, 1x, 2x, their exposure written by exiftool; of the synthetic scene, and of a real
// photograph whose light is scaled in linear sRGB) against `enfuse` of the same files. Each pair
// runs alternately, five rounds; reported: the medians, their ratios, the load average and each
// one's peak resident memory. Also `tervix-dev stack merge --mode
// median` of the seven frames against Debian's ImageMagick, `convert -evaluate-sequence median`
// (its resource policy raised so that seven 24 MP pictures fit), three rounds, with our peak
// resident memory beside the median budget plus one frame. And the TIFF write's 16-bit sRGB
// samples from the step table against the power curve, in one thread.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/app/peer_processes.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "io/encode/encode_8bit.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tervix::bench::median;
using tervix::bench::ms_since;
using tervix::bench::run_quiet;
using Clock = std::chrono::steady_clock;

const int kRounds = tervix::bench::rounds(5);

// One whole-process run: its wall time and peak resident memory (MiB); none when it failed.
struct Run {
    double ms = 0;
    double peak_mib = 0;
};
std::optional<Run> timed(const std::vector<std::string>& argv) {
    const auto start = Clock::now();
    const auto pid = tervix::bench::spawn_quiet(argv);
    if (!pid) return std::nullopt;
    int status = 0;
    rusage usage{};
    if (::wait4(*pid, &status, 0, &usage) != *pid) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return Run{ms_since(start), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

double load_average() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// A peer run in each round after ours: its name in the counters and its command.
struct Peer {
    std::string name;
    std::vector<std::string> argv;
};

// Alternating rounds of ours and the peers'; fills the state's counters: the medians, the peak
// resident memory of each and the ratio of ours to the first peer ("ratio") and to the others
// ("ratio_{name}").
void alternate(benchmark::State& state, const std::vector<std::string>& ours,
               const std::vector<Peer>& peers, int rounds = kRounds) {
    std::vector<std::vector<double>> ms(peers.size() + 1), peak(peers.size() + 1);
    const double load_before = load_average();
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t k = 0; k <= peers.size(); ++k) {
                const auto run = timed(k == 0 ? ours : peers[k - 1].argv);
                if (!run) {
                    const std::string failed =
                        k == 0 ? "tervix-dev failed" : fmt::format("{} failed", peers[k - 1].name);
                    state.SkipWithError(failed.c_str());
                    return;
                }
                ms[k].push_back(run->ms);
                peak[k].push_back(run->peak_mib);
            }
        }
    }
    state.counters["tervix_ms"] = median(ms[0]);
    state.counters["tervix_peak_rss_mib"] = median(peak[0]);
    for (std::size_t k = 1; k <= peers.size(); ++k) {
        const std::string& name = peers[k - 1].name;
        state.counters[fmt::format("{}_ms", name)] = median(ms[k]);
        state.counters[fmt::format("{}_peak_rss_mib", name)] = median(peak[k]);
        state.counters[k == 1 ? std::string("ratio") : fmt::format("ratio_{}", name)] =
            median(ms[0]) / std::max(median(ms[k]), 1e-9);
    }
    state.counters["load_before"] = load_before;
    state.counters["load_after"] = load_average();
}

void alternate(benchmark::State& state, const std::vector<std::string>& ours,
               const std::vector<std::string>& peer, const char* peer_name, int rounds = kRounds) {
    alternate(state, ours, {Peer{peer_name, peer}}, rounds);
}

std::vector<std::string> open_stack(const fs::path& document, const fs::path& out) {
    return {TERVIX_DEV, "stack", "open", document.string(), out.string()};
}

// `count` frames of one scene, f0.jpg, f1.jpg, ... in the folder, each with the sRGB profile of
// icc-profiles-free embedded when `profile` is given; their paths, or none.
std::optional<std::vector<fs::path>> scene_frames(const fs::path& dir, std::uint32_t count,
                                                  const char* profile = nullptr) {
    std::vector<fs::path> frames;
    for (std::uint32_t i = 0; i < count; ++i) {
        const fs::path frame = dir / fmt::format("f{}.jpg", i);
        if (!tervix::bench::write_tagged_photograph(frame, 100 + i)) return std::nullopt;
        if (profile && run_quiet({"exiftool", "-q", "-overwrite_original",
                                  fmt::format("-icc_profile<={}", profile), frame.string()}) != 0)
            return std::nullopt;
        frames.push_back(frame);
    }
    return frames;
}

std::optional<std::vector<fs::path>> seven_frames(const fs::path& dir) {
    return scene_frames(dir, 7);
}

// The median of the frames opened as a stack document, written as its 16-bit TIFF, against `vips
// bandrank` of the same files with the middle rank, which writes an 8-bit TIFF ("vips"), and, with
// sixteen_bits, against the same median written as a 16-bit TIFF too ("vips16": bandrank's
// samples handed on as PPM through a pipe to `vips cast ushort --shift`, the two processes timed
// as one).
void median_against_bandrank(benchmark::State& state, const fs::path& dir,
                             const std::optional<std::vector<fs::path>>& frames,
                             bool sixteen_bits = false) {
    if (!frames) {
        state.SkipWithError("the frames could not be made (exiftool)");
        return;
    }
    std::vector<std::string> names;
    std::string files;
    for (const fs::path& frame : *frames) {
        if (!files.empty()) files += ' ';
        files += frame.string();
        names.push_back(frame.filename().string());
    }
    const fs::path document = dir / "median.stack";
    std::vector<std::string> write = {TERVIX_DEV, "stack",  "write",     document.string(),
                                      "--mode",   "median", "--no-align"};
    write.insert(write.end(), names.begin(), names.end());
    if (run_quiet(write) != 0) {
        state.SkipWithError("tervix-dev stack write failed");
        return;
    }
    const std::string index = std::to_string(frames->size() / 2);
    std::vector<Peer> peers = {
        {"vips", {"vips", "bandrank", files, (dir / "vips.tif").string(), "--index", index}}};
    if (sixteen_bits) {
        peers.push_back({"vips16",
                         {"/bin/sh", "-c",
                          fmt::format("vips bandrank '{}' .ppm --index {} | vips cast stdin '{}' "
                                      "ushort --shift",
                                      files, index, (dir / "vips16.tif").string())}});
    }
    alternate(state, open_stack(document, dir / "ours.tif"), peers);
}

void BM_MedianOfSevenAgainstVipsBandrank(benchmark::State& state) {
    const tervix::test_support::TempDir dir("stack-merge-bench");
    median_against_bandrank(state, dir.path(), seven_frames(dir.path()));
}
BENCHMARK(BM_MedianOfSevenAgainstVipsBandrank)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Three frames, against bandrank writing 8 and 16 bits a sample.
void BM_MedianOfThreeAgainstVipsBandrank(benchmark::State& state) {
    const tervix::test_support::TempDir dir("stack-merge-three-bench");
    median_against_bandrank(state, dir.path(), scene_frames(dir.path(), 3), true);
}
BENCHMARK(BM_MedianOfThreeAgainstVipsBandrank)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Three frames that carry an sRGB profile: the profile's curves are read from tables of the 8-bit
// codes, not evaluated per sample.
void BM_MedianOfThreeWithProfileAgainstVipsBandrank(benchmark::State& state) {
    const tervix::test_support::TempDir dir("stack-merge-profile-bench");
    median_against_bandrank(state, dir.path(),
                            scene_frames(dir.path(), 3, "/usr/share/color/icc/sRGB.icc"));
}
BENCHMARK(BM_MedianOfThreeWithProfileAgainstVipsBandrank)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The median budget `tervix-dev stack merge` takes without --median-budget-mb, and one frame of
// the merge (four floats a pixel).
constexpr double kMedianBudgetMib = 512;
const double kFrameMib = 16.0 * tervix::bench::kPhotoWidth * tervix::bench::kPhotoHeight / 1048576;

void BM_MergeMedianOfSevenAgainstConvert(benchmark::State& state) {
    const tervix::test_support::TempDir dir("stack-convert-bench");
    const auto frames = seven_frames(dir.path());
    if (!frames) {
        state.SkipWithError("the frames could not be made (exiftool)");
        return;
    }
    // Debian's policy holds ImageMagick to 256 MiB of memory and 128 MP a picture; this one lets
    // it keep the seven frames in memory.
    std::ofstream(dir / "policy.xml")
        << "<policymap>\n"
           "  <policy domain=\"resource\" name=\"memory\" value=\"8GiB\"/>\n"
           "  <policy domain=\"resource\" name=\"map\" value=\"8GiB\"/>\n"
           "  <policy domain=\"resource\" name=\"area\" value=\"1GP\"/>\n"
           "  <policy domain=\"resource\" name=\"disk\" value=\"16GiB\"/>\n"
           "</policymap>\n";
    std::vector<std::string> ours = {TERVIX_DEV, "stack",  "merge",
                                     "--mode",   "median", (dir / "ours.tif").string()};
    std::vector<std::string> convert = {
        "/usr/bin/env", fmt::format("MAGICK_CONFIGURE_PATH={}", dir.path().string()),
        "/usr/bin/convert"};
    for (const fs::path& frame : *frames) {
        ours.push_back(frame.string());
        convert.push_back(frame.string());
    }
    for (const char* a : {"-evaluate-sequence", "median"}) convert.emplace_back(a);
    convert.push_back((dir / "convert.tif").string());
    alternate(state, ours, convert, "convert", tervix::bench::rounds(3));
    state.counters["median_budget_plus_frame_mib"] = kMedianBudgetMib + kFrameMib;
}
BENCHMARK(BM_MergeMedianOfSevenAgainstConvert)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The 16-bit sRGB conversion of the TIFF write on one thread: 256 rows of 6000 pixels, a ramp
// over the linear range of a photograph ([0, 1.2)) with grain, through the row conversion (the
// step table), against srgb_sample16 (the power curve) of the same samples; ratio is table /
// power. Also the table's build, once.
void BM_Srgb16RowsTableAgainstPower(benchmark::State& state) {
    const std::uint64_t kWidth = tervix::bench::kPhotoWidth;
    constexpr std::uint64_t kRows = 256;
    std::vector<float> pixels(kWidth * kRows * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const float ramp = static_cast<float>(i % (kWidth * 4)) / (kWidth * 4) * 1.2f;
        const float grain = static_cast<float>((i * 2654435761u) % 1001u) / 1001.0f - 0.5f;
        pixels[i] = std::max(ramp + 0.01f * grain, 0.0f);
    }
    std::vector<std::uint8_t> out(kWidth * kRows * 8);
    std::vector<std::uint16_t> reference(kWidth * kRows * 3);
    // The table's one-time build, as the first 16-bit write of a process pays it.
    const auto built = std::make_unique<tervix::io::Srgb16Table>();
    const auto build_start = Clock::now();
    tervix::io::build_srgb16_table(*built);
    const double build_ms = ms_since(build_start);
    (void)tervix::io::srgb16_table();
    std::vector<double> table_ms, power_ms;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            auto start = Clock::now();
            for (std::uint64_t y = 0; y < kRows; ++y)
                tervix::io::samples16_row(tervix::io::Sample16Curve::Srgb, false,
                                          pixels.data() + y * kWidth * 4,
                                          out.data() + y * kWidth * 6, kWidth);
            table_ms.push_back(ms_since(start));
            start = Clock::now();
            for (std::uint64_t p = 0; p < kWidth * kRows; ++p)
                for (std::uint64_t c = 0; c < 3; ++c)
                    reference[3 * p + c] = tervix::io::srgb_sample16(pixels[4 * p + c]);
            power_ms.push_back(ms_since(start));
            benchmark::DoNotOptimize(out.data());
            benchmark::DoNotOptimize(reference.data());
        }
    }
    if (std::memcmp(out.data(), reference.data(), reference.size() * 2) != 0) {
        state.SkipWithError("the table's samples differ from the power curve's");
        return;
    }
    state.counters["table_build_ms"] = build_ms;
    state.counters["table_ms"] = median(table_ms);
    state.counters["power_ms"] = median(power_ms);
    state.counters["ratio"] = median(table_ms) / std::max(median(power_ms), 1e-9);
    state.counters["load"] = load_average();
}
BENCHMARK(BM_Srgb16RowsTableAgainstPower)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The brackets of a row, dark.jpg, mid.jpg and bright.jpg (0.5x, 1x and 2x the light), with their
// exposure times in their EXIF: of the synthetic scene, its JPEG's values scaled; of the real
// photograph (libjxl's flower, scaled to 24 MP), its light scaled in linear sRGB and encoded
// again, so that the bright frame clips and the dark one loses its shadows as a camera's would.
// Their paths, or the failure's text.
constexpr const char* kFlower = "/usr/share/libjxl-testdata/jxl/flower/flower.png";
// The vips resize factor of the photograph: 6000 x 4000, or 454 x 302 in a smoke run.
const char* const kFlowerScale = tervix::bench::full_or_smoke("2.6455", "0.2");

struct Bracket {
    const char* name;
    const char* factor;
    const char* time;
};
constexpr Bracket kBrackets[] = {
    {"dark.jpg", "0.5", "1/200"}, {"mid.jpg", "1", "1/100"}, {"bright.jpg", "2", "1/50"}};

std::expected<std::vector<fs::path>, std::string> bracket_frames(const fs::path& dir, bool real) {
    const fs::path base = dir / (real ? "base.v" : "base.jpg");
    if (real) {
        if (!fs::exists(kFlower)) return std::unexpected(std::string("no ") + kFlower);
        if (run_quiet({"vips", "resize", kFlower, (dir / "flower.v").string(), kFlowerScale}) != 0 ||
            run_quiet({"vips", "colourspace", (dir / "flower.v").string(), base.string(), "scrgb"}) !=
                0)
            return std::unexpected(std::string("the photograph could not be scaled (vips)"));
    } else if (!tervix::bench::write_tagged_photograph(base)) {
        return std::unexpected(std::string("the scene could not be made (exiftool)"));
    }
    std::vector<fs::path> frames;
    for (const Bracket& b : kBrackets) {
        const fs::path frame = dir / b.name;
        const fs::path light = dir / "light.v";
        const bool made =
            real ? run_quiet({"vips", "linear", base.string(), light.string(), b.factor, "0"}) == 0 &&
                       run_quiet({"vips", "colourspace", light.string(), frame.string() + "[Q=92]",
                                  "srgb"}) == 0
                 : run_quiet({"vips", "linear", base.string(), frame.string() + "[Q=92]", b.factor,
                              "0"}) == 0;
        std::vector<std::string> tags = {"exiftool", "-q", "-overwrite_original"};
        if (!real) tags.insert(tags.end(), {"-TagsFromFile", base.string()});
        tags.insert(tags.end(), {fmt::format("-ExposureTime={}", b.time), "-FNumber=8",
                                 "-ISO=200", frame.string()});
        if (!made || run_quiet(tags) != 0)
            return std::unexpected(std::string("the brackets could not be made (vips, exiftool)"));
        frames.push_back(frame);
    }
    return frames;
}

// Argument 0: the synthetic scene; 1: the real photograph.
void BM_HdrOfThreeBracketsAgainstEnfuse(benchmark::State& state) {
    const bool real = state.range(0) == 1;
    state.SetLabel(real ? "flower photograph, 24 MP" : "synthetic scene, 24 MP");
    const tervix::test_support::TempDir dir("stack-hdr-bench");
    const auto frames = bracket_frames(dir.path(), real);
    if (!frames) {
        state.SkipWithError(frames.error().c_str());
        return;
    }
    std::vector<std::string> enfuse = {"enfuse", "-o", (dir / "enfuse.tif").string()};
    std::vector<std::string> write = {
        TERVIX_DEV, "stack", "write", (dir / "hdr.stack").string(), "--mode", "hdr", "--no-align"};
    for (const fs::path& frame : *frames) {
        enfuse.push_back(frame.string());
        write.push_back(frame.filename().string());
    }
    if (run_quiet(write) != 0) {
        state.SkipWithError("tervix-dev stack write failed");
        return;
    }
    alternate(state, open_stack(dir / "hdr.stack", dir / "ours.tif"), enfuse, "enfuse");
}
BENCHMARK(BM_HdrOfThreeBracketsAgainstEnfuse)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
