// The runtime layer on small models that the tests write (tests/vision/make_mock_models.py):
// opening sessions, every input kind, zero-size tensors, external weights, output reads by name
// and element type, workers that sleep between runs, and a runtime that cannot be loaded.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/run_shell.h"
#include "support/temp_dir.h"
#include "vision/session.h"

namespace tervix::vision {
namespace {

namespace fs = std::filesystem;

// The models are written once for the whole suite, because each set-up starts a Python process.
// The tests share the folder through a static pointer, so they must treat its files as read-only.
class ModelSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test_support::TempDir("vision-session");
        const std::string script =
            std::string(TERVIX_SOURCE_DIR) + "/tests/vision/make_mock_models.py";
        // Single quotes keep a path with spaces in one piece. The script's error stream is joined
        // to its output, so the assertion below can show why writing the models failed.
        auto made = test_support::run_shell("/usr/bin/python3 '" + script + "' basic '" +
                                            dir_->path().string() + "' 2>&1");
        ASSERT_EQ(made.code, 0) << made.output;
    }
    static void TearDownTestSuite() {
        // The suite owns the folder through this raw pointer. Clearing it afterwards leaves no
        // dangling pointer if the suite is set up again.
        delete dir_;
        dir_ = nullptr;
    }
    // Usable only between suite set-up and tear-down, since it dereferences dir_. It does not
    // check that the file exists, which OpeningFailures relies on for its missing model.
    static fs::path model(const char* name) { return dir_->path() / name; }
    static test_support::TempDir* dir_;
};
test_support::TempDir* ModelSessionTest::dir_ = nullptr;

TEST_F(ModelSessionTest, RuntimeIsTheFetchedVersion) {
    auto runtime = load_onnx_runtime();
    ASSERT_TRUE(runtime) << runtime.error().text();
    // The comparison is exact, so moving to another runtime release means changing this string
    // too.
    EXPECT_EQ(runtime->version, "1.29.0");
}

TEST_F(ModelSessionTest, DescriptionsAndARun) {
    auto session = open_model_session(model("add_one.onnx"));
    ASSERT_TRUE(session) << session.error().text();
    ASSERT_EQ(session->inputs.size(), 1u);
    EXPECT_EQ(session->inputs[0].name, "x");
    EXPECT_EQ(session->inputs[0].element_type, static_cast<int>(TensorElement::Float));
    // A dimension of open length is reported as -1, and its symbolic name stands at the same
    // position in dim_names.
    EXPECT_EQ(session->inputs[0].dims, std::vector<std::int64_t>{-1});
    EXPECT_EQ(session->inputs[0].dim_names, std::vector<std::string>{"n"});
    ASSERT_EQ(session->outputs.size(), 3u);
    EXPECT_EQ(session->outputs[1].name, "count");

    auto input = model_input_f32({3}, {1, 2, 3});
    ASSERT_TRUE(input);
    std::vector<NamedInput> inputs;
    // The input is moved into the list and the list into the run, so every run needs a freshly
    // built list.
    inputs.push_back({"x", std::move(*input)});
    auto outputs = run_model_session(*session, std::move(inputs));
    ASSERT_TRUE(outputs) << outputs.error().text();
    auto y = output_f32(*outputs, "y");
    ASSERT_TRUE(y) << y.error().text();
    EXPECT_EQ(y->dims, std::vector<std::int64_t>{3});
    EXPECT_EQ(std::vector<float>(y->values.begin(), y->values.end()),
              (std::vector<float>{2, 3, 4}));
}

// The processor time of the whole process, user and system.
double process_seconds() {
    // RUSAGE_SELF sums all threads of the process, which is what brings the runtime's own workers
    // into the measurement.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Microseconds become a fraction of a second: 2 s and 500000 us give 2.5.
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

TEST_F(ModelSessionTest, IdleWorkersBetweenRunsTakeNoProcessorTime) {
    // Runs with pauses between them, as a tiled refinement makes them: the runtime's workers
    // sleep in the pauses instead of spinning for the next run.
    auto session = open_model_session(model("add_one.onnx"));
    ASSERT_TRUE(session) << session.error().text();
    const std::vector<float> values(1u << 20, 1.0f);
    double idle = 0.0;
    constexpr int kRuns = 20;
    for (int i = 0; i < kRuns; ++i) {
        auto input = model_input_f32({static_cast<std::int64_t>(values.size())}, values);
        ASSERT_TRUE(input);
        std::vector<NamedInput> inputs;
        inputs.push_back({"x", std::move(*input)});
        ASSERT_TRUE(run_model_session(*session, std::move(inputs)));
        // The first reading comes after the run has returned, so the run's own work is left out
        // and only what threads burn during the sleep is added to idle.
        const double before = process_seconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        idle += process_seconds() - before;
    }
    // 20 pauses of 20 ms: spinning workers would spend a good share of 0.4 s per worker.
    EXPECT_LT(idle, 0.1) << "processor seconds in the pauses";
}

TEST_F(ModelSessionTest, OutputReadsAreCheckedByNameAndElementType) {
    auto session = open_model_session(model("add_one.onnx"));
    ASSERT_TRUE(session);
    std::vector<NamedInput> inputs;
    // Dereferenced without a check because two values fit the shape {2}; a mismatch would give an
    // error instead of an input.
    inputs.push_back({"x", *model_input_f32({2}, {1, -1})});
    auto outputs = run_model_session(*session, std::move(inputs));
    ASSERT_TRUE(outputs);
    struct Case {
        const char* name;
        const char* text;
    };
    // The run itself succeeds and the failure belongs to the read: output_f32 does not convert
    // integers or booleans, and an unknown name gives an error rather than an empty result.
    for (const Case& c :
         {Case{"count", "inference failed: Cannot extract Tensor<f32> from Tensor<i64>"},
          Case{"flag", "inference failed: Cannot extract Tensor<f32> from Tensor<bool>"},
          Case{"missing", "inference failed: the model has no output named `missing`"}}) {
        auto read = output_f32(*outputs, c.name);
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error().text(), c.text);
    }
}

TEST_F(ModelSessionTest, ZeroSizeTensorsRun) {
    auto session = open_model_session(model("add_one.onnx"));
    ASSERT_TRUE(session);
    std::vector<NamedInput> inputs;
    // A dimension of 0 makes the element count 0, so an empty value list is the matching one. The
    // result must keep the shape {0} and not turn into an error.
    inputs.push_back({"x", *model_input_f32({0}, {})});
    auto outputs = run_model_session(*session, std::move(inputs));
    ASSERT_TRUE(outputs) << outputs.error().text();
    auto y = output_f32(*outputs, "y");
    ASSERT_TRUE(y) << y.error().text();
    EXPECT_EQ(y->dims, std::vector<std::int64_t>{0});
    EXPECT_TRUE(y->values.empty());
}

TEST_F(ModelSessionTest, EveryInputKindAndBorrowedBuffers) {
    auto session = open_model_session(model("mixed.onnx"));
    ASSERT_TRUE(session) << session.error().text();
    const std::vector<float> a = {1, 2, 3, 4};
    std::vector<NamedInput> inputs;
    // This input refers to the caller's buffer, so the vector a has to stay alive and unchanged
    // until the run is over.
    inputs.push_back({"a", *model_input_f32_view({2, 2}, a)});
    inputs.push_back({"k", *model_input_i64({2, 2}, {10, 20, 30, 40})});
    inputs.push_back({"on", *model_input_bool({2, 2}, {true, false, false, true})});
    auto outputs = run_model_session(*session, std::move(inputs));
    ASSERT_TRUE(outputs) << outputs.error().text();
    auto z = output_f32(*outputs, "z");
    ASSERT_TRUE(z);
    // The results fit a * k + on for each element: 1 * 10 + 1 = 11, 2 * 20 + 0 = 40, 3 * 30 + 0 =
    // 90 and 4 * 40 + 1 = 161. A mix-up in any of the three inputs would change them.
    EXPECT_EQ(std::vector<float>(z->values.begin(), z->values.end()),
              (std::vector<float>{11, 40, 90, 161}));
}

TEST_F(ModelSessionTest, ExternalWeightsAreReadBesideTheModel) {
    auto session = open_model_session(model("scaled.onnx"));
    ASSERT_TRUE(session) << session.error().text();
    std::vector<NamedInput> inputs;
    inputs.push_back({"x", *model_input_f32({3}, {1, 1, 2})});
    auto outputs = run_model_session(*session, std::move(inputs));
    ASSERT_TRUE(outputs) << outputs.error().text();
    auto y = output_f32(*outputs, "y");
    ASSERT_TRUE(y);
    // The inputs 1, 1, 2 are scaled by 2, 3 and 4. Equal inputs with different results show that
    // separate weights were loaded.
    EXPECT_EQ(std::vector<float>(y->values.begin(), y->values.end()),
              (std::vector<float>{2, 3, 8}));
}

TEST_F(ModelSessionTest, OpeningFailures) {
    const fs::path missing = model("none.onnx");
    auto absent = open_model_session(missing);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().text(),
              "inference failed: File at `" + missing.string() + "` does not exist");
    auto damaged = open_model_session(model("damaged.onnx"));
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().kind, VisionErrorKind::Inference);
    // A search that may match only at position 0 is a prefix test. The remaining text is left
    // open, unlike the missing file's message, which is compared whole.
    EXPECT_EQ(damaged.error().text().rfind("inference failed: ", 0), 0u);
    // A run with a wrong input name fails inside the runtime, as Inference.
    auto session = open_model_session(model("add_one.onnx"));
    ASSERT_TRUE(session);
    std::vector<NamedInput> inputs;
    inputs.push_back({"nope", *model_input_f32({1}, {1})});
    auto run = run_model_session(*session, std::move(inputs));
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, VisionErrorKind::Inference);
}

TEST(ModelInputs, LengthsMustMatchTheShape) {
    EXPECT_TRUE(model_input_f32({2, 0, 3}, {}));
    EXPECT_FALSE(model_input_f32({2, 2}, {1, 2, 3}));
    // A length of -1 is fine in a model's description but not in the shape of real data.
    EXPECT_FALSE(model_input_i64({-1}, {}));
    // The product is 2^80. Wrapped to 64 bits it would become 0 and seem to match the empty list,
    // so the multiplication has to notice the overflow.
    EXPECT_FALSE(model_input_f32({1ll << 40, 1ll << 40}, {}));
    auto input = model_input_bool({3}, {true, false, true});
    ASSERT_TRUE(input);
    // Booleans take one byte each, and the 64-bit integers below take eight, so two of them make
    // 16.
    EXPECT_EQ(input->bytes(), 3u);
    EXPECT_EQ(model_input_i64({2}, {1, 2})->bytes(), 16u);
}

TEST(DepthKeys, OnlyTheDa3Key) {
    EXPECT_TRUE(is_da3_depth_key("da3_mono_large"));
    // Near misses show that the key is compared exactly, with no trimming or case folding.
    for (const char* key : {"v2_small", "", "da3_mono_large ", "DA3_MONO_LARGE"}) {
        EXPECT_FALSE(is_da3_depth_key(key)) << key;
    }
}

TEST(RuntimeMissingDeathTest, ClearTextInsteadOfACrash) {
    // In this style the child process starts the test binary anew, so it does not inherit a
    // runtime that an earlier test has already loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The variable is set in the child alone, before its first load. The model path does not exist
    // either, so the expected text also shows that the runtime is loaded before the model file is
    // looked at. The second load must report failure again, since the exit code is 0 only then.
    EXPECT_EXIT(
        {
            ::setenv(kRuntimeVariable, "/nonexistent/libonnxruntime.so.1", 1);
            auto session = open_model_session("/nonexistent/model.onnx");
            std::fprintf(stderr, "%s\n", session ? "opened" : session.error().text().c_str());
            auto again = load_onnx_runtime();
            std::exit(again ? 1 : 0);
        },
        ::testing::ExitedWithCode(0),
        "inference failed: ONNX Runtime could not be loaded: /nonexistent/libonnxruntime.so.1");
}

}  // namespace
}  // namespace tervix::vision
