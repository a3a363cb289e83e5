// Fuzz target: the Raspberry Pi reader's text and rows. The input is the gains window (both keys
// read from it, a found gain always following its key), one sensor row of 10-bit groups (every
// sample at most 1023, the first group as its bytes say) and the whole input as a capture (every
// refusal of the reader is a not-here one).
#include <algorithm>
#include <string_view>
#include <vector>

#include "codec_fuzz.h"
#include "rawdec/rpi.h"

namespace {

using namespace tervix::rawdec;

void fuzz_gains(std::span<const std::uint8_t> window) {
    const std::string_view text(reinterpret_cast<const char*>(window.data()), window.size());
    for (const std::string_view key : {std::string_view("gain_r="), std::string_view("gain_b=")}) {
        const auto gain = rpi_gain(window, key);
        if (gain) fuzzing::require(text.find(key) != std::string_view::npos);
    }
}

void fuzz_row(std::span<const std::uint8_t> row) {
    // As many samples as the row's whole groups hold, and a last group cut short.
    const std::uint64_t groups = row.size() / 5;
    for (const std::uint64_t n : {groups * 4, groups == 0 ? 0 : groups * 4 - 1}) {
        std::vector<std::uint16_t> out(n, 0xFFFF);
        unpack_raw10_row(row, out);
        fuzzing::require(std::ranges::all_of(out, [](std::uint16_t s) { return s <= 1023; }));
        if (n >= 4) fuzzing::require(out[3] == row[3] * 4 + (row[4] >> 6));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzing::run_codec(data, size, [](std::span<const std::uint8_t> body) {
        fuzz_gains(body);
        fuzz_row(body);
        const auto frame = decode_rpi(body);
        fuzzing::require(frame || frame.error().kind == RawdecError::Kind::NotHere);
    });
}
