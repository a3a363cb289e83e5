// What the page server tests share: a page server on a real loopback socket with one page asset,
// its token, and the calls, dialog answers and page arrivals and departures it reports.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/server.h"
#include "support/wait.h"

namespace tervix::shell::server_testing {

struct PageServerTest : ::testing::Test {
    std::string page_bytes;
    std::vector<Asset> entries;
    PageToken token;
    std::unique_ptr<PageServer> server;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> opened, gone;
    std::vector<InvokeRequest> calls;
    std::vector<std::pair<std::uint32_t, std::vector<std::string>>> dialogs;

    void SetUp() override;
    void TearDown() override;

    std::string host() const;
    std::string origin() const;

    template <class Pred>
    bool wait_for(Pred pred) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, test_support::kHangLimit, pred);
    }
};

}  // namespace tervix::shell::server_testing
