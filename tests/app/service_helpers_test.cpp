// The small routines other commands call: the model server's address, base64 of a buffer, and
// the camera connection's event-pipe choice.
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/assistant/service_helpers.h"
#include "app/lib/catalog/batch_catalog.h"
#include "app/lib/frame/locks.h"
#include "app/lib/frame/slots.h"
#include "app/ptp/camera_ops.h"

namespace {

namespace app = tervix::app;

TEST(ServiceHelpers, ModelServerAddresses) {
    EXPECT_EQ(app::model_server_url({"192.168.1.20", 1234}, "/v1/models"),
              "http://192.168.1.20:1234/v1/models");
    // An IPv6 literal is itself full of colons, so it goes in brackets to keep the port apart;
    // IPv4 addresses and host names stay bare.
    EXPECT_EQ(app::model_server_url({"::1", 11434}, "/api/chat"), "http://[::1]:11434/api/chat");
    // The port is written even when it is HTTP's default, and an empty path adds no trailing
    // slash.
    EXPECT_EQ(app::model_server_url({"localhost", 80}, ""), "http://localhost:80");
}

TEST(ServiceHelpers, Base64OfABufferReleasesIt) {
    std::vector<std::uint8_t> bytes = {0xFF, 0xD8, 0xAA, 0xFF, 0xD9};
    // The first three bytes fill one group, "/9iq"; the two left over give "/9k" and one "=" of
    // padding.
    EXPECT_EQ(app::encode_base64_buffer(std::move(bytes)), "/9iq/9k=");
    // A vector that was merely cleared would keep its allocation, so the capacity, not the size,
    // shows that the buffer's memory was given up.
    EXPECT_EQ(bytes.capacity(), 0u);
    EXPECT_EQ(app::encode_base64_buffer({}), "");
}

TEST(ServiceHelpers, TheEventPipeIsAnInwardInterruptEndpoint) {
    using tervix::app::ptp::UsbEndpointInfo;
    // Each near miss fails a single test: 0x81 is inward but of the wrong transfer type, while
    // 0x04 has the right type but lacks the 0x80 direction bit.
    const std::vector<UsbEndpointInfo> endpoints = {
        {0x81, 2, 512}, {0x02, 2, 512}, {0x83, 3, 64}, {0x04, 3, 64}};
    EXPECT_EQ(app::ptp::open_camera_event_endpoint(endpoints, 0x83), 0x83);
    EXPECT_FALSE(app::ptp::open_camera_event_endpoint(endpoints, 0x81));  // bulk
    EXPECT_FALSE(app::ptp::open_camera_event_endpoint(endpoints, 0x04));  // outward
    EXPECT_FALSE(app::ptp::open_camera_event_endpoint(endpoints, 0x85));  // absent
    EXPECT_FALSE(app::ptp::open_camera_event_endpoint(std::nullopt, 0x83));
    EXPECT_EQ(app::ptp::no_active_descriptor_error(),
              "the claimed interface has no active descriptor");
}

TEST(ServiceHelpers, TheBatchCatalogLockIsHeldAndRefusedOncePoisoned) {
    app::CatalogState state;
    {
        // The guard has to go out of scope before this thread locks again. Leaving the block
        // normally does not poison the catalog, so the next lock still reads 7.
        auto held = app::lock_batch_catalog(state);
        ASSERT_TRUE(held);
        (**held).generation = 7;
    }
    EXPECT_EQ((**app::lock_batch_catalog(state)).generation, 7u);
    try {
        // The guard is alive when the exception leaves the block, so it is destroyed during
        // unwinding, and that is what poisons the catalog.
        auto held = app::lock_batch_catalog(state);
        throw std::runtime_error("a method that unwinds");
    } catch (const std::runtime_error&) {}
    auto refused = app::lock_batch_catalog(state);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "catalog poisoned");
}

TEST(ServiceHelpers, TheBatchCatalogLockWritesNoSlowLockLines) {
    std::vector<std::string> lines;
    std::mutex lines_mutex;
    app::set_lock_log_sink([&](const std::string& line) {
        std::lock_guard lock(lines_mutex);
        lines.push_back(line);
    });
    app::CatalogState state;
    std::latch held(1);
    std::thread holder([&] {
        auto guard = app::lock_batch_catalog(state);
        held.count_down();
        std::this_thread::sleep_for(std::chrono::milliseconds(120));  // a slow hold
    });
    // The latch makes sure the other thread owns the lock first; otherwise this thread could take
    // it at once and there would be no slow wait to observe.
    held.wait();
    const auto before = app::to_duration(app::thread_lock_wait());
    {
        auto waited = app::lock_batch_catalog(state);  // a slow wait
        ASSERT_TRUE(waited);
    }
    holder.join();
    EXPECT_EQ(app::to_duration(app::thread_lock_wait()), before);
    {
        // This hold shows that the sink works: with exactly one line expected in the end, the 120
        // ms hold and the wait for it must have left none.
        auto reported = state.catalog.lock();  // the ordinary lock still reports a slow hold
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    app::set_lock_log_sink(nullptr);
    std::lock_guard lock(lines_mutex);
    ASSERT_EQ(lines.size(), 1u) << lines.front();
    EXPECT_EQ(lines[0].rfind("lock: catalog held ", 0), 0u) << lines[0];
}

TEST(AssistantModels, ModelListEntriesKeepTheIdAsSentAndSkipBlankOnes) {
    auto data = tervix::json::parse_json_value(
        R"([{"id":"qwen3-30b-a3b-instruct-2507"},{"id":"  "},{"id":5},{"name":"x"},7,)"
        R"({"id":" llama 3 "},{"id":"\u3000"},{"id":"qwen/qwen3-30b-a3b-2507"}])");
    ASSERT_TRUE(data.has_value());
    std::vector<std::string> asked;
    const auto tested = [&](std::string_view id) {
        asked.emplace_back(id);
        for (std::string_view name : app::kTestedAssistantModels) {
            if (name == id) return true;
        }
        return false;
    };
    const std::vector<app::ModelListEntry> entries = app::model_list_entries(*data, tested);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].id, "qwen3-30b-a3b-instruct-2507");
    EXPECT_TRUE(entries[0].tested);
    EXPECT_EQ(entries[1].id, " llama 3 ");  // untrimmed: the server expects it back
    EXPECT_FALSE(entries[1].tested);
    EXPECT_EQ(entries[2].id, "qwen/qwen3-30b-a3b-2507");
    EXPECT_TRUE(entries[2].tested);
    // Skipped elements never reach the predicate; it is asked once for each kept entry.
    EXPECT_EQ(asked.size(), 3u);
    auto object = tervix::json::parse_json_value(R"({"id":"a"})");
    EXPECT_TRUE(app::model_list_entries(*object, tested).empty());
}

}  // namespace
