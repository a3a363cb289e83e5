#pragma once
// A RAW front end of synthetic 16-bit develops for the decode tests: installed for a scope, it
// answers every call of the seam from a description of the develop it should give, and counts the
// calls it gets.

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "io/raw_front_end.h"

namespace tervix::io::test {

struct FakeDevelop {
    enum class Picture : std::uint8_t { Smooth, Noise };
    std::optional<raw::RawError> refusal;  // every develop is refused with it
    std::uint64_t width = 64;
    std::uint64_t height = 48;
    Picture picture = Picture::Smooth;
    std::uint16_t noise_high = 60000;  // the noise picture's samples alternate 0 and this
    std::uint64_t clipped = 0;  // pixels (row-major) at full scale in the clip develop
    std::uint64_t clipped_first = 0;    // the first of them
    std::uint16_t blend_value = 30000;  // the blend develop's samples at those pixels
    bool mosaic = false;                // the develop wants capture sharpening
    float gain = 1.0f;                  // the develop's value scale
    std::optional<std::uint64_t> memory_bytes = 64ull
                                                << 20;  // develop_memory_bytes (none: refused)
    std::optional<ImageSize> frame_size;  // frame_size and develop_size (none: refused)
    std::uint64_t scratch = 0;            // demosaic_scratch_bytes
    // frame_size answers only for bytes whose last byte is not 0 (so a zero-padded header is not
    // enough).
    bool size_needs_last_byte = false;
    bool wait_for_stop = false;  // a cancelable develop waits (bounded) until it is stopped
    bool sharpen = true;         // install a capture sharpening that counts its calls
    bool throw_when_stoppable = false;  // a cancelable develop throws std::runtime_error
    // Install a banded capture-sharpening gate whose plan scales R, G and B by kFakeSharpenGain
    // and asks kFakeSharpenWorkingBytes a read.
    bool sharpen_gate = false;
    // The gate sets the probe it is given measured (else the photograph test reads the rows).
    bool gate_measures_probe = true;
};

inline constexpr float kFakeSharpenGain = 1.5f;
inline constexpr std::uint64_t kFakeSharpenWorkingBytes = 4096;

struct FakeCalls {
    std::atomic<int> develops{0};
    std::atomic<int> blend_develops{0};
    const void* blend_samples = nullptr;  // the storage of the last blend develop's samples
    std::atomic<int> stopped{0};
    std::atomic<int> sharpened{0};
    float sharpen_radius = 0.0f;
    std::vector<std::uint64_t> frame_size_inputs;  // byte counts given to frame_size
    std::atomic<int> gates{0};                     // banded gate runs
    float gate_amount = 0.0f;
    float gate_radius = 0.0f;
};

// Installs the fake for its lifetime (and the refusing table back afterwards).
class FakeRawFrontEnd {
public:
    explicit FakeRawFrontEnd(FakeDevelop develop);
    ~FakeRawFrontEnd();
    FakeRawFrontEnd(const FakeRawFrontEnd&) = delete;
    FakeRawFrontEnd& operator=(const FakeRawFrontEnd&) = delete;
    FakeDevelop& develop() { return develop_; }
    FakeCalls& calls() { return calls_; }

private:
    FakeDevelop develop_;
    FakeCalls calls_;
    RawFrontEnd table_{};
};

// The develop the fake gives for options (the pixel values the tests expect).
RawDevelop fake_develop_output(const FakeDevelop& develop, const RawDevelopOptions& options);

}  // namespace tervix::io::test
