/*
 * Stands in for the RAW decoder with plain functions that are placed in a RawFrontEnd table and
 * answer from a FakeDevelop description. The table's functions take no context argument, so they
 * reach the description and the call counters through one file-wide pointer, which the
 * FakeRawFrontEnd constructor sets and its destructor clears. Develops, both refused and finished,
 * are counted on entry, and their pixels come from fake_develop_output, which tests can also call
 * for the expected values. Only one fake may be alive at a time.
 */
#include "fake_raw.h"

#include <stdexcept>

#include "engine/capture_sharpen.h"

#include "support/wait.h"

namespace tervix::io::test {

namespace {

// Not owned. The functions below use it without a null check, so they may run only while a fake is
// installed.
FakeRawFrontEnd* g_fake = nullptr;

RawDevelopResult develop(std::span<const std::uint8_t>, const RawDevelopOptions& options,
                         rawdec::CancelFlag stop) {
    FakeDevelop& d = g_fake->develop();
    FakeCalls& calls = g_fake->calls();
    ++calls.develops;
    if (options.highlights == 2) ++calls.blend_develops;
    // Both special behaviours need a stop flag, so a develop started without one neither throws
    // nor waits.
    if (stop && d.throw_when_stoppable) throw std::runtime_error("the blend develop broke");
    // The wait's result is dropped on purpose: if no stop arrives in time, the check below finds
    // none and the develop finishes normally.
    if (stop && d.wait_for_stop) {
        (void)test_support::wait_until([&] { return rawdec::cancel_requested(stop); });
    }
    // Checked before the refusal, so a stopped develop reports canceled even when a refusal is
    // set.
    if (rawdec::cancel_requested(stop)) {
        ++calls.stopped;
        return std::unexpected(raw::RawError::canceled());
    }
    if (d.refusal) return std::unexpected(*d.refusal);
    RawDevelop out = fake_develop_output(d, options);
    // Only the address is noted, for comparison; it does not keep the samples alive.
    if (options.highlights == 2) calls.blend_samples = out.samples.data();
    return out;
}

std::expected<std::uint64_t, raw::RawError> memory_bytes(std::span<const std::uint8_t>,
                                                         const RawDevelopOptions&) {
    const auto& bytes = g_fake->develop().memory_bytes;
    if (!bytes) return std::unexpected(raw::RawError::not_supported("no estimate"));
    return *bytes;
}

// Fills two slots of the table, so the recorded byte counts include the calls made through either.
std::expected<ImageSize, raw::RawError> size(std::span<const std::uint8_t> bytes) {
    const FakeDevelop& d = g_fake->develop();
    g_fake->calls().frame_size_inputs.push_back(bytes.size());
    // The empty test comes first because back() needs at least one byte.
    const bool readable = !d.size_needs_last_byte || (!bytes.empty() && bytes.back() != 0);
    if (!d.frame_size || !readable)
        return std::unexpected(raw::RawError::not_supported("not a TIFF"));
    return *d.frame_size;
}

std::expected<std::uint64_t, raw::RawError> scratch(std::span<const std::uint8_t>) {
    return g_fake->develop().scratch;
}

// Leaves the image untouched and only records the call.
void sharpen(engine::RgbaImage&, float, float radius) {
    ++g_fake->calls().sharpened;
    g_fake->calls().sharpen_radius = radius;
}

// Reads the unsharpened rows through the reader and scales their colour.
class FakeSharpenPlan final : public SharpenPlan {
public:
    std::expected<std::uint64_t, engine::MemoryError> working_bytes() const override {
        return kFakeSharpenWorkingBytes;
    }
    std::expected<engine::RgbaImage, engine::EngineError> sharpen_rows(
        std::uint64_t first, std::uint64_t end, const DevelopedRowReader& rows) const override {
        auto band = rows(first, end);
        if (!band) return band;
        // Every fourth value is alpha and keeps its value.
        for (std::uint64_t i = 0; i < band->width * band->height * 4; ++i)
            if (i % 4 != 3) band->data[i] *= kFakeSharpenGain;
        return band;
    }
    // Uses the same gain as sharpen_rows, so judging by probe or by rows gives the same answer.
    void sharpen_probe(const engine::SharpenProbe&, std::span<float> rgba) const override {
        for (std::size_t i = 0; i < rgba.size(); ++i)
            if (i % 4 != 3) rgba[i] *= kFakeSharpenGain;
    }
};

std::expected<std::shared_ptr<const SharpenPlan>, engine::EngineError> gate(
    float amount, float radius, std::uint64_t, std::uint64_t height,
    const DevelopedRowReader& rows, engine::SharpenProbe* probe) {
    ++g_fake->calls().gates;
    g_fake->calls().gate_amount = amount;
    g_fake->calls().gate_radius = radius;
    // A gate measures the frame through the reader before it plans.
    auto first_rows = rows(0, std::min<std::uint64_t>(height, 2));
    if (!first_rows) return std::unexpected(first_rows.error());
    // The plan's probe values scale the pixels' RGBA as its rows do.
    if (probe != nullptr) probe->measured = g_fake->develop().gate_measures_probe;
    return std::make_shared<const FakeSharpenPlan>();
}

}  // namespace

// Half size divides as integers: 64 by 48 gives 32 by 24, and an odd side rounds down.
RawDevelop fake_develop_output(const FakeDevelop& d, const RawDevelopOptions& options) {
    RawDevelop out;
    out.width = options.half_size ? d.width / 2 : d.width;
    out.height = options.half_size ? d.height / 2 : d.height;
    out.highlight_gain = d.gain;
    out.mosaic = d.mosaic;
    out.samples = *engine::alloc_unbudgeted<std::uint16_t>(out.width * out.height * 3, 0);
    for (std::uint64_t y = 0; y < out.height; ++y) {
        for (std::uint64_t x = 0; x < out.width; ++x) {
            const std::uint64_t i = y * out.width + x;
            std::uint16_t v;
            if (d.picture == FakeDevelop::Picture::Noise) {
                v = (x + y) % 2 == 0 ? 0 : d.noise_high;
            } else {
                // Values run from 1000 to 50999, so they fit 16 bits and stay below full scale. At
                // x = 63, y = 47: 1000 + 39300 = 40300.
                v = static_cast<std::uint16_t>(1000 + (x * 400 + y * 300) % 50000);
            }
            // Testing the lower bound first keeps the unsigned subtraction from wrapping. With
            // clipped_first 10 and clipped 3, pixels 10, 11 and 12 match. The index counts output
            // pixels, so at half size the same numbers fall elsewhere in the picture.
            if (i >= d.clipped_first && i - d.clipped_first < d.clipped)
                v = options.highlights == 2 ? d.blend_value : 65535;
            out.samples[3 * i] = v;
            out.samples[3 * i + 1] = v;
            out.samples[3 * i + 2] = v;
        }
    }
    return out;
}

FakeRawFrontEnd::FakeRawFrontEnd(FakeDevelop develop) : develop_(develop) {
    // The qualified name is needed because the parameter called develop hides the function. The
    // sharpening slots are chosen here once; changing those flags later through develop() does not
    // alter the table.
    table_ = RawFrontEnd{io::test::develop,
                         memory_bytes,
                         size,
                         size,
                         scratch,
                         develop_.sharpen ? sharpen : nullptr,
                         develop_.sharpen_gate ? gate : nullptr};
    // Set before the table goes in, so no call through it can meet a null pointer; the destructor
    // undoes the two in reverse.
    g_fake = this;
    set_raw_front_end(&table_);
}

// Develops must have ended by now, since they hold references into this object.
FakeRawFrontEnd::~FakeRawFrontEnd() {
    set_raw_front_end(nullptr);
    g_fake = nullptr;
}

}  // namespace tervix::io::test
