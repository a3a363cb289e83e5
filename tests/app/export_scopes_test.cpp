// Export job scopes: the job's settings with their defaults, and the two per-thread slots put back
// as they were after a job that succeeds, fails or throws.
#include "app/lib/export/export_scopes.h"

#include <expected>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace tervix::app {
namespace {

using engine::BandProgress;
using engine::BandSources;

// A row source that only names itself.
class NamedSource : public engine::RowSource {
public:
    std::pair<std::uint64_t, std::uint64_t> oriented_size() const override { return {1, 1}; }
    std::uint64_t held_bytes() const override { return 0; }
    std::expected<std::uint64_t, engine::MemoryError> read_working_bytes() const override {
        return 0;
    }
    // Reading rows returns an error, so a test can register and look up this source but cannot
    // render from it.
    std::expected<engine::RgbaImage, engine::EngineError> read_rows(std::uint64_t,
                                                                    std::uint64_t) const override {
        return std::unexpected(engine::EngineError::not_implemented("test source"));
    }
};

TEST(ExportSettings, DefaultsForWhatTheCommandDidNotGive) {
    // Fields left out of the options take the job's defaults: no dpi becomes 300 and no
    // keep_metadata becomes true, while an absent scale stays nullopt.
    const ExportJobSettings image = export_job_settings({.format = "jpeg", .quality = 90});
    EXPECT_EQ(image.dpi, 300u);
    EXPECT_TRUE(image.keep_metadata);
    EXPECT_FALSE(image.matte);
    EXPECT_FALSE(image.allow_overwrite);
    EXPECT_EQ(image.format, "jpeg");
    EXPECT_EQ(image.quality, 90);
    EXPECT_EQ(image.scale_percent, std::nullopt);

    // An explicit false for keep_metadata must survive, not be taken as "not given" and turned
    // into the default true. Scale and max edge are both given and both pass through, with neither
    // dropped in favour of the other.
    const ExportJobSettings given = export_job_settings({.scale_percent = 50.0f,
                                                         .max_edge = 2048,
                                                         .format = "png",
                                                         .dpi = 72,
                                                         .keep_metadata = false,
                                                         .allow_overwrite = true,
                                                         .quality = 1});
    // The values are positional. The three flags run keep_metadata, matte, allow_overwrite, so
    // swapping two of those fields would still compile and only change what is compared.
    EXPECT_EQ(given, (ExportJobSettings{50.0f, 2048, "png", 72, false, false, true, 1}));

    const ExportJobSettings to = export_job_settings({.format = "tiff", .matte = true});
    EXPECT_EQ(to,
              (ExportJobSettings{std::nullopt, std::nullopt, "tiff", 300, true, true, false, 0}));
}

// The thread's slots as a test sees them: the registered source under "before" and whether the
// progress callback answers "go on" (the hook installed before the job answers false).
struct Slots {
    // Both initial values are the opposite of what the tests expect after a job, so a Slots that
    // was never filled in fails the checks.
    bool source_registered = false;
    bool progress_goes_on = true;
};

// Reading the progress slot calls the installed hook, so it counts as a call to whichever hook is
// there.
Slots read_slots() {
    return {engine::registered_source_lookup("before") != nullptr,
            engine::report_band_progress(1, 2)};
}

class ExportScopes : public ::testing::Test {
protected:
    void SetUp() override {
        // The exchange installs the new value and hands back the old one, which is kept so
        // TearDown can return the thread to its earlier state.
        previous_sources =
            engine::exchange_band_sources({{"before", std::make_shared<NamedSource>()}});
        previous_progress =
            engine::exchange_band_progress([](std::uint64_t, std::uint64_t) { return false; });
    }
    void TearDown() override {
        engine::exchange_band_sources(std::move(previous_sources));
        engine::exchange_band_progress(std::move(previous_progress));
    }
    BandSources previous_sources;
    BandProgress previous_progress;
};

TEST_F(ExportScopes, TheJobSeesItsOwnSlotsAndTheOldOnesComeBack) {
    int hook_calls = 0;
    auto outcome = export_image_job(
        [&](std::uint64_t, std::uint64_t) {
            ++hook_calls;
            return true;
        },
        ExportOptions{.format = "jpeg"},
        [&](const ExportJobSettings& settings) {
            EXPECT_EQ(settings.dpi, 300u);
            return with_band_sources({{"export", std::make_shared<NamedSource>()}}, [] {
                EXPECT_NE(engine::registered_source_lookup("export"), nullptr);
                // The job's sources replace the registered set instead of adding to it, so
                // "before" is hidden while the body runs.
                EXPECT_EQ(engine::registered_source_lookup("before"), nullptr);
                // True can only come from the job's hook here, since the fixture's hook answers
                // false.
                EXPECT_TRUE(engine::report_band_progress(1, 2));
                return std::expected<std::string, std::string>("/out/a.jpg");
            });
        });
    // An expected equals a plain value only when it holds one, so an error outcome fails here too.
    EXPECT_EQ(outcome, "/out/a.jpg");
    // The single call is the report inside the body. This is checked before read_slots, which
    // reports progress again.
    EXPECT_EQ(hook_calls, 1);
    const Slots after = read_slots();
    EXPECT_TRUE(after.source_registered);
    EXPECT_FALSE(after.progress_goes_on);
    EXPECT_EQ(engine::registered_source_lookup("export"), nullptr);
}

TEST_F(ExportScopes, AFailingJobLeavesBothSlotsAsTheyWere) {
    auto outcome = export_to_job(
        [](std::uint64_t, std::uint64_t) { return true; }, ExportOptions{.format = "png"},
        [](const ExportJobSettings&) {
            // Failure here is a returned error, not an exception, so the scopes end by normal
            // return and the error passes out through both calls.
            return with_band_sources({}, [] {
                return std::expected<int, std::string>(std::unexpect, "Export canceled");
            });
        });
    EXPECT_EQ(outcome.error(), "Export canceled");
    const Slots after = read_slots();
    EXPECT_TRUE(after.source_registered);
    EXPECT_FALSE(after.progress_goes_on);
}

TEST_F(ExportScopes, AThrowingJobLeavesBothSlotsAsTheyWere) {
    // The exception unwinds through both scopes, so the slots have to be restored during
    // unwinding; code placed after the body's call would be skipped.
    EXPECT_THROW(
        export_image_job([](std::uint64_t, std::uint64_t) { return true; }, ExportOptions{},
                         [](const ExportJobSettings&) -> int {
                             // The inner lambda needs its explicit int return type, because a body
                             // that only throws would be deduced as void.
                             return with_band_sources(
                                 {{"export", std::make_shared<NamedSource>()}},
                                 []() -> int { throw std::runtime_error("decoder"); });
                         }),
        std::runtime_error);
    const Slots after = read_slots();
    EXPECT_TRUE(after.source_registered);
    EXPECT_FALSE(after.progress_goes_on);
    EXPECT_EQ(engine::registered_source_lookup("export"), nullptr);
}

}  // namespace
}  // namespace tervix::app
