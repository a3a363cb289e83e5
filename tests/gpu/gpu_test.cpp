// The GPU colour kernels on the Vulkan device the machine has: the context, each kernel and chains
// against the CPU operations, the resident buffers (the kernels' parameters are in
// gpu_params_test.cpp).
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <thread>

#include "engine/dispatch.h"
#include "engine/op_table.h"
#include "gpu/chain.h"
#include "gpu/context.h"
#include "gpu/params.h"
#include "gpu_test_nodes.h"

namespace tervix::gpu {
namespace {

namespace fs = std::filesystem;

using gpu_testing::node_of;
using gpu_testing::num;

// The process's context on lavapipe (pinned when its driver file is installed), or null when no
// Vulkan driver is installed at all.
GpuContext* lavapipe() {
    // Kept for the life of the process, as the program keeps its context.
    static GpuContext* context = [] -> GpuContext* {
        for (const char* icd : {"/usr/share/vulkan/icd.d/lvp_icd.x86_64.json",
                                "/etc/vulkan/icd.d/lvp_icd.x86_64.json"})
            if (fs::exists(icd)) setenv("VK_ICD_FILENAMES", icd, 1);
        auto made = create_gpu_context();
        if (!made) {
            std::fprintf(stderr, "no Vulkan device: %s\n", text_of(made.error()).c_str());
            return nullptr;
        }
        return made->release();
    }();
    return context;
}

// True when some Vulkan driver file is installed.
bool driver_installed() {
    for (const char* folder : {"/usr/share/vulkan/icd.d", "/etc/vulkan/icd.d"}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.path().extension() == ".json") return true;
    }
    return false;
}

// The tests skip only where no driver is installed at all; a driver that fails is a failure.
#define NEED_DEVICE()                                                    \
    GpuContext* context = lavapipe();                                    \
    if (context == nullptr && !driver_installed())                       \
        GTEST_SKIP() << "no Vulkan driver is installed on this machine"; \
    ASSERT_NE(context, nullptr) << "a Vulkan driver is installed but no context was made"

// A picture of values in [-0.3, 4] with the values that matter placed first: exact zeros, a grey
// at the 1e-6 luminance threshold, display value 1 (linear 1), middle grey, negatives.
engine::RgbaImage test_picture(std::uint64_t width, std::uint64_t height, unsigned seed = 7) {
    engine::RgbaImage image = engine::RgbaImage::create(width, height);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-0.3f, 4.0f);
    std::uniform_real_distribution<float> alpha(0.0f, 1.0f);
    float* v = image.data.data();
    for (std::uint64_t i = 0; i < image.data.size(); ++i)
        v[i] = (i % 4 == 3) ? alpha(random) : value(random);
    const engine::RgbaPixel specials[] = {
        {0.0f, 0.0f, 0.0f, 1.0f},          {1e-6f, 1e-6f, 1e-6f, 0.5f},
        {1.0f, 1.0f, 1.0f, 0.25f},         {0.18f, 0.18f, 0.18f, 1.0f},
        {-0.2f, 0.1f, 0.3f, 0.0f},         {-0.1f, -0.1f, -0.1f, 1.0f},
        {0.5f, 0.0f, 0.0f, 1.0f},          {0.0f, 0.0f, 2.5f, 0.75f},
        {1.2e-6f, 0.9e-6f, 1.0e-6f, 1.0f}, {0.0031308f, 0.04045f, 0.46f, 1.0f},
    };
    for (std::size_t k = 0; k < std::size(specials) && k < width * height; ++k)
        image.set_pixel(k % width, k / width, specials[k]);
    return image;
}

engine::RgbaImage cpu_chain(std::span<const graph::Node> nodes, const engine::RgbaImage& in) {
    engine::SharedImage current = std::make_shared<engine::RgbaImage>(in.clone());
    for (const graph::Node& node : nodes) {
        auto out =
            engine::dispatch_op(node, {{"in", engine::NodeValue{std::in_place_index<0>, current}}});
        EXPECT_TRUE(out.has_value()) << node.type_id;
        if (!out) return in.clone();
        current = *engine::as_image(*out);
    }
    return current->clone();
}

// Every colour value within 1e-5 + 2e-4 |cpu| of the CPU's, every alpha bit for bit.
void expect_close(const engine::RgbaImage& gpu, const engine::RgbaImage& cpu,
                  const std::string& what, const engine::RgbaImage& input) {
    ASSERT_EQ(gpu.width, cpu.width);
    ASSERT_EQ(gpu.height, cpu.height);
    int reported = 0;
    for (std::size_t i = 0; i < cpu.data.size() && reported < 5; ++i) {
        const float g = gpu.data.data()[i], c = cpu.data.data()[i];
        if (i % 4 == 3) {
            if (std::bit_cast<std::uint32_t>(g) != std::bit_cast<std::uint32_t>(c)) {
                ADD_FAILURE() << what << ": alpha of pixel " << i / 4 << " " << g << " vs " << c;
                ++reported;
            }
            continue;
        }
        if (!(std::fabs(g - c) <= 1e-5f + 2e-4f * std::fabs(c))) {
            const float* in = input.data.data() + (i / 4) * 4;
            ADD_FAILURE() << what << ": value " << i << " of pixel (" << in[0] << ", " << in[1]
                          << ", " << in[2] << "): gpu " << g << " cpu " << c;
            ++reported;
        }
    }
}

std::vector<const graph::Node*> pointers(std::span<const graph::Node> nodes) {
    std::vector<const graph::Node*> out;
    for (const graph::Node& n : nodes) out.push_back(&n);
    return out;
}

// ---- the device ----

TEST(GpuContext, MakesTheEightPipelinesWithNothingResident) {
    NEED_DEVICE();
    const GpuInfo info = gpu_info(*context);
    EXPECT_EQ(info.pipelines.size(), 8u);
    for (std::string_view name : kKernelNames)
        EXPECT_NE(std::ranges::find(info.pipelines, name), info.pipelines.end()) << name;
    EXPECT_FALSE(info.device_name.empty());
    EXPECT_GE(largest_image_bytes(*context), 16u * 1024 * 1024);
}

// Each kernel alone against its CPU operation, over several settings each.
TEST(GpuKernels, EachMatchesItsCpuOperation) {
    NEED_DEVICE();
    const engine::RgbaImage picture = test_picture(61, 53);
    const graph::Node nodes[] = {
        node_of("tervix.exposure", {{"exposure", num(0.7)}}),
        node_of("tervix.exposure", {{"contrast", num(45)},
                                    {"highlights", num(-60)},
                                    {"shadows", num(40)},
                                    {"whites", num(25)},
                                    {"blacks", num(-30)}}),
        node_of("tervix.exposure", {{"contrast", num(-70)},
                                    {"highlights", num(55)},
                                    {"shadows", num(-45)},
                                    {"blacks", num(35)},
                                    {"color_contrast", num(60)}}),
        node_of("tervix.exposure", {{"color_contrast", num(-40)}, {"exposure", num(-0.5)}}),
        node_of("tervix.white_balance", {{"temperature", num(4300)}, {"tint", num(35)}}),
        node_of("tervix.levels", {{"black", num(0.05)}, {"white", num(0.9)}, {"gamma", num(1.6)}}),
        node_of("tervix.levels", {{"black", num(-0.1)},
                                  {"white", num(0.7)},
                                  {"gamma", num(0.5)},
                                  {"black_soft", num(60)},
                                  {"white_soft", num(40)}}),
        node_of("tervix.black_white", {{"amount", num(70)}, {"red", num(50)}, {"blue", num(-20)}}),
        node_of("tervix.color_balance", {{"shadows_hue", num(210)},
                                         {"shadows_sat", num(40)},
                                         {"midtones_hue", num(30)},
                                         {"midtones_sat", num(25)},
                                         {"highlights_hue", num(60)},
                                         {"highlights_sat", num(30)},
                                         {"shadows_lum", num(-20)},
                                         {"highlights_lum", num(15)},
                                         {"range_ev", num(0.5)}}),
        node_of("tervix.split_tone", {{"shadow_hue", num(220)},
                                      {"shadow_sat", num(50)},
                                      {"highlight_hue", num(40)},
                                      {"highlight_sat", num(35)},
                                      {"balance", num(-30)},
                                      {"range_ev", num(-0.5)}}),
        node_of("tervix.tone_profile"),
        node_of("tervix.tone_profile", {{"mode", graph::ParamValue::Text("film")},
                                        {"highlight_rolloff", num(60)},
                                        {"shadow_toe", num(40)},
                                        {"baseline_ev", num(0.5)},
                                        {"colorfulness", num(30)}}),
        node_of("tervix.tone_profile",
                {{"mode", graph::ParamValue::Text("linear")}, {"colorfulness", num(-50)}}),
        node_of("tervix.color_grade", {{"hue_shift", num(40)}, {"saturation", num(30)}}),
        node_of("tervix.color_grade", {{"uniformity", num(60)},
                                       {"band_center", num(200)},
                                       {"exposure", num(0.3)},
                                       {"saturation", num(-40)}}),
    };
    for (const graph::Node& node : nodes) {
        const graph::Node one[] = {node};
        auto gpu = run_gpu_chain(*context, std::nullopt, pointers(one), picture);
        ASSERT_TRUE(gpu.has_value()) << node.type_id << ": " << text_of(gpu.error());
        expect_close(*gpu, cpu_chain(one, picture), node.type_id + " " + node.params_json(),
                     picture);
    }
}

// NaN and infinite values are outside the agreement with the CPU, but every kernel runs to the end
// over them and keeps alpha.
TEST(GpuKernels, NanAndInfinityRunToTheEnd) {
    NEED_DEVICE();
    engine::RgbaImage picture = test_picture(16, 4);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    picture.set_pixel(0, 0, {nan, 0.5f, 0.2f, 0.5f});
    picture.set_pixel(1, 0, {inf, -inf, 1.0f, 1.0f});
    picture.set_pixel(2, 0, {nan, nan, nan, nan});
    std::vector<graph::Node> nodes = {
        node_of("tervix.exposure", {{"contrast", num(30)}, {"color_contrast", num(20)}}),
        node_of("tervix.white_balance", {{"temperature", num(3000)}}),
        node_of("tervix.levels",
                {{"gamma", num(2)}, {"black_soft", num(10)}, {"white_soft", num(10)}}),
        node_of("tervix.black_white", {{"amount", num(50)}}),
        node_of("tervix.color_balance", {{"shadows_sat", num(30)}}),
        node_of("tervix.split_tone", {{"shadow_sat", num(30)}}),
        node_of("tervix.tone_profile", {{"highlight_rolloff", num(50)}}),
        node_of("tervix.color_grade", {{"uniformity", num(50)}, {"hue_shift", num(20)}}),
    };
    auto out = run_gpu_chain(*context, std::nullopt, pointers(nodes), picture);
    ASSERT_TRUE(out.has_value()) << text_of(out.error());
    for (std::uint64_t i = 0; i < picture.pixel_count(); ++i)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out->data.data()[4 * i + 3]),
                  std::bit_cast<std::uint32_t>(picture.data.data()[4 * i + 3]))
            << i;
}

// Chains ending in "chain-a" and "chain-b", and a short chain after a long one.
TEST(GpuChain, ChainsOfSeveralNodesMatchTheCpu) {
    NEED_DEVICE();
    const engine::RgbaImage picture = test_picture(40, 30, 11);
    const std::vector<graph::Node> all = {
        node_of("tervix.exposure", {{"exposure", num(0.4)}, {"contrast", num(30)}}),
        node_of("tervix.levels", {{"black", num(0.02)}, {"gamma", num(1.2)}}),
        node_of("tervix.white_balance", {{"temperature", num(5200)}}),
        node_of("tervix.tone_profile", {{"highlight_rolloff", num(30)}}),
        node_of("tervix.color_grade", {{"hue_shift", num(-25)}, {"saturation", num(20)}}),
    };
    // Nodes at their pass-through settings keep negatives and values above 1, as on the CPU.
    const std::vector<graph::Node> passing = {
        node_of("tervix.levels"),
        node_of("tervix.exposure", {{"exposure", num(0.5)}}),
        node_of("tervix.tone_profile", {{"mode", graph::ParamValue::Text("linear")}}),
    };
    auto kept = run_gpu_chain(*context, std::nullopt, pointers(passing), picture);
    ASSERT_TRUE(kept.has_value()) << text_of(kept.error());
    expect_close(*kept, cpu_chain(passing, picture), "pass-through nodes", picture);
    for (std::size_t count : {1u, 2u, 3u, 5u, 2u}) {
        const std::span<const graph::Node> chain(all.data(), count);
        auto gpu = run_gpu_chain(*context, 42, pointers(chain), picture);
        ASSERT_TRUE(gpu.has_value()) << text_of(gpu.error());
        expect_close(*gpu, cpu_chain(chain, picture), fmt::format("chain of {}", count), picture);
    }
    // The short chain after the long one keeps the long one's parameter buffers.
    EXPECT_GE(chain_counters(*context).params_buffers, 5u);
}

TEST(GpuChain, EmptyChainCopiesTheInput) {
    NEED_DEVICE();
    const engine::RgbaImage picture = test_picture(9, 7);
    const ChainCounters before = chain_counters(*context);
    auto out = run_gpu_chain(*context, 1, {}, picture);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(std::memcmp(out->data.data(), picture.data.data(), picture.data.size() * 4), 0);
    EXPECT_EQ(chain_counters(*context).uploads, before.uploads);
}

// Same key and size upload nothing; another key, no key or another size upload again; a new size
// makes a new working set; a refused chain touches nothing.
TEST(GpuChain, KeepsTheInputResidentForTheSameKeyAndSize) {
    NEED_DEVICE();
    const engine::RgbaImage picture = test_picture(1000, 1000, 3);
    const graph::Node exposure = node_of("tervix.exposure", {{"exposure", num(0.3)}});
    const graph::Node levels = node_of("tervix.levels", {{"gamma", num(1.4)}});
    const graph::Node sharpen = node_of("tervix.sharpen");
    const graph::Node* chain[] = {&exposure, &levels};
    const std::uint64_t key = 0x51e5;

    ASSERT_TRUE(run_gpu_chain(*context, key, chain, picture));
    EXPECT_EQ(resident_bytes(*context), 64'000'000u);
    const ChainCounters first = chain_counters(*context);
    auto again = run_gpu_chain(*context, key, chain, picture);
    ASSERT_TRUE(again);
    ChainCounters now = chain_counters(*context);
    EXPECT_EQ(now.uploads, first.uploads);
    EXPECT_EQ(now.chain_sets, first.chain_sets);

    const graph::Node* refused[] = {&exposure, &levels, &sharpen};
    auto no = run_gpu_chain(*context, key + 1, refused, picture);
    ASSERT_FALSE(no);
    EXPECT_EQ(text_of(no.error()), "node type 'tervix.sharpen' has no GPU kernel");
    now = chain_counters(*context);
    EXPECT_EQ(now.uploads, first.uploads);
    EXPECT_EQ(resident_bytes(*context), 64'000'000u);

    ASSERT_TRUE(run_gpu_chain(*context, key + 1, chain, picture));
    EXPECT_EQ(chain_counters(*context).uploads, first.uploads + 1);
    ASSERT_TRUE(run_gpu_chain(*context, std::nullopt, chain, picture));
    ASSERT_TRUE(run_gpu_chain(*context, std::nullopt, chain, picture));
    EXPECT_EQ(chain_counters(*context).uploads, first.uploads + 3);
    // No key, all bits set included, claims a picture that came without one.
    ASSERT_TRUE(run_gpu_chain(*context, UINT64_MAX, chain, picture));
    EXPECT_EQ(chain_counters(*context).uploads, first.uploads + 4);

    const engine::RgbaImage smaller = test_picture(100, 10);
    ASSERT_TRUE(run_gpu_chain(*context, key, chain, smaller));
    now = chain_counters(*context);
    EXPECT_EQ(now.uploads, first.uploads + 5);
    EXPECT_EQ(now.chain_sets, first.chain_sets + 1);
    EXPECT_EQ(resident_bytes(*context), 4u * 16'000u);
}

// Several preview threads at once take turns on the caches: every answer is its own chain's, and
// resident_bytes answers meanwhile without waiting on a lock it already holds.
TEST(GpuChain, CallsFromSeveralThreadsTakeTurns) {
    NEED_DEVICE();
    struct Job {
        engine::RgbaImage picture;
        std::vector<graph::Node> nodes;
        engine::RgbaImage expected;
    };
    std::vector<Job> jobs;
    for (int k = 0; k < 4; ++k) {
        Job job{test_picture(50 + 10 * k, 20 + k, 100 + k),
                {node_of("tervix.exposure", {{"exposure", num(0.2 * k - 0.3)}}),
                 node_of("tervix.levels", {{"gamma", num(0.8 + 0.2 * k)}})},
                {}};
        if (k % 2 == 1) job.nodes.push_back(node_of("tervix.black_white", {{"amount", num(40)}}));
        job.expected = cpu_chain(job.nodes, job.picture);
        jobs.push_back(std::move(job));
    }
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread watcher([&] {
        while (!done.load()) (void)resident_bytes(*context);
    });
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < jobs.size(); ++k)
        threads.emplace_back([&, k] {
            const std::vector<const graph::Node*> chain = pointers(jobs[k].nodes);
            for (int round = 0; round < 5; ++round) {
                auto out = run_gpu_chain(*context, 1000 + k, chain, jobs[k].picture);
                if (!out || out->width != jobs[k].expected.width ||
                    std::memcmp(&out->data.data()[3], &jobs[k].expected.data.data()[3], 4) != 0) {
                    ++failures;
                    continue;
                }
                for (std::size_t i = 0; i < out->data.size(); ++i) {
                    const float g = out->data.data()[i], c = jobs[k].expected.data.data()[i];
                    if (!(std::fabs(g - c) <= 1e-5f + 2e-4f * std::fabs(c))) {
                        ++failures;
                        break;
                    }
                }
            }
        });
    for (std::thread& t : threads) t.join();
    done = true;
    watcher.join();
    EXPECT_EQ(failures.load(), 0);
}

// A failed read-back drops the working set and keeps the resident picture: the next call makes a
// new set without uploading the picture again.
TEST(GpuChain, AFailedReadBackDropsTheWorkingSetOnly) {
    NEED_DEVICE();
    const engine::RgbaImage picture = test_picture(64, 32, 21);
    const graph::Node nodes[] = {node_of("tervix.exposure", {{"exposure", num(0.5)}}),
                                 node_of("tervix.white_balance", {{"temperature", num(4000)}})};
    const std::vector<const graph::Node*> chain = pointers(nodes);
    ASSERT_TRUE(run_gpu_chain(*context, 77, chain, picture));
    const ChainCounters before = chain_counters(*context);
    fail_next_readback(*context);
    auto failed = run_gpu_chain(*context, 77, chain, picture);
    ASSERT_FALSE(failed);
    EXPECT_EQ(text_of(failed.error()), "gpu readback failed");
    EXPECT_EQ(resident_bytes(*context), 64u * 32 * 16);
    auto again = run_gpu_chain(*context, 77, chain, picture);
    ASSERT_TRUE(again) << text_of(again.error());
    expect_close(*again, cpu_chain(nodes, picture), "after the failed read-back", picture);
    const ChainCounters after = chain_counters(*context);
    EXPECT_EQ(after.uploads, before.uploads);
    EXPECT_EQ(after.chain_sets, before.chain_sets + 1);
    EXPECT_EQ(resident_bytes(*context), 4u * 64 * 32 * 16);
}

// A picture larger than one device buffer is refused before anything is made.
TEST(GpuChain, RefusesAPictureAboveTheDevicesBufferLimit) {
    NEED_DEVICE();
    const std::uint64_t largest = largest_image_bytes(*context);
    if (largest > 512ull * 1024 * 1024) GTEST_SKIP() << "the device takes pictures this large";
    const std::uint64_t pixels = largest / 16 + 1;
    const engine::RgbaImage picture = engine::RgbaImage::create(pixels, 1);
    const graph::Node exposure = node_of("tervix.exposure", {{"exposure", num(1)}});
    const graph::Node* chain[] = {&exposure};
    const ChainCounters before = chain_counters(*context);
    const std::uint64_t resident = resident_bytes(*context);
    auto out = run_gpu_chain(*context, 9, chain, picture);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, GpuErrorKind::Device);
    EXPECT_EQ(chain_counters(*context).uploads, before.uploads);
    EXPECT_EQ(resident_bytes(*context), resident);
}

}  // namespace
}  // namespace tervix::gpu

#undef NEED_DEVICE
