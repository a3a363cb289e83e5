// The mock model store of the runner tests: tests/vision/make_mock_models.py writes it once per
// test program into a temporary folder (every catalogue model with its runner's input and output
// names, element types and dimensions, computing known functions).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_shell.h"
#include "support/temp_dir.h"
#include "vision/catalog.h"

namespace tervix::vision::testing_store {

// The store's base folder; a failure to write it fails the calling test.
inline const std::filesystem::path& mock_store() {
    // Made on first use, removed when the program ends.
    static const test_support::TempDir dir("vision-mock-store");
    static const bool made = [] {
        const std::string script =
            std::string(TERVIX_SOURCE_DIR) + "/tests/vision/make_mock_models.py";
        auto run = test_support::run_shell("/usr/bin/python3 '" + script + "' store '" +
                                           dir.path().string() + "' 2>&1");
        EXPECT_EQ(run.code, 0) << run.output;
        return run.code == 0;
    }();
    (void)made;
    return dir.path();
}

// The built-in record of a catalogue id (the test stops when there is none).
inline const ModelSource& source(std::string_view id) {
    const ModelSource* found = find_model_source(id);
    if (!found) {
        ADD_FAILURE() << "no catalogue record " << id;
        std::abort();
    }
    return *found;
}

}  // namespace tervix::vision::testing_store
