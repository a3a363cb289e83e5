// Fuzz target: the develop's gate and unpacking under a private 256 MiB budget. Inputs starting
// with "II" or "MM" go through the decoder dispatch, the preparation, the size and memory
// estimates, the gain-map and vignette corrections and the mosaic unpacking (or, for a frame of
// three samples per pixel, the unpacking of its picture). Any other input is a
// hand-made frame: its first 32 bytes choose a coding and the frame's shape, the rest is the file,
// so that every in-house layout (packings, floats, slices, alternating rows, 16-bit strips, MIPI
// rows, lossless-JPEG tiles) meets arbitrary bytes. A refusal is fine; a crash, a sanitizer
// report or a mosaic of the wrong size is a bug.
#include <algorithm>

#include "base/byte_view.h"
#include "codec_fuzz.h"
#include "rawdec/develop.h"
#include "rawdec/dispatch.h"
#include "rawdec/gain_map.h"

namespace {

using namespace tervix;
using namespace tervix::rawdec;

constexpr std::size_t kHeader = 32;
constexpr std::uint64_t kMaxSide = 4096;
constexpr std::uint64_t kPieces = 4;

bool small_window(const PreparedRaw& p) {
    return p.crop_width * p.crop_height <= fuzzing::kMaxFuzzSamples &&
           p.frame.width <= kMaxSide * 4 && p.frame.height <= kMaxSide * 4;
}

void unpack_and_check(std::span<const std::uint8_t> file, const PreparedRaw& p) {
    if (!small_window(p)) return;
    if (three_color_frame(p)) {
        const auto rgb = unpack_three_color(file, p, nullptr);
        if (rgb) fuzzing::require(rgb->size() == p.crop_width * p.crop_height * 3);
        return;
    }
    const auto mosaic = unpack_mosaic(file, p, nullptr);
    if (!mosaic) return;
    fuzzing::require(mosaic->size() == p.crop_width * p.crop_height);
    const std::vector<std::uint32_t> black = {64};
    std::vector<std::uint16_t> samples(mosaic->begin(), mosaic->end());
    (void)apply_gain_maps(p.gain_maps, samples, p.crop_width, p.crop_height, {black, 1, 1});
    (void)mosaic_maximum(samples, p.crop_width);
}

void develop_file(std::span<const std::uint8_t> file) {
    const auto prepared = prepare_develop(file, kDefaultDevelopOptions);
    if (!prepared) return;
    const PreparedRaw& p = *prepared;
    fuzzing::require(p.crop_top + p.crop_height <= p.frame.height &&
                     p.crop_left + p.crop_width <= p.frame.width);
    fuzzing::require(p.black_table.size() == p.black_pattern_rows * p.black_pattern_cols);
    (void)raw_output_size(p, true);
    (void)working_buffer_bytes(p, false, 8);
    if (small_window(p)) {
        const auto gains = plan_pixel_gains(p, true);
        std::array<std::uint16_t, 3> pixel = {1000, 2000, 3000};
        apply_pixel_gains(gains, 0, 0, pixel);
    }
    unpack_and_check(file, p);
}

// The codings a hand-made frame can take, with their compression.
RawCoding hand_coding(std::uint8_t kind, const base::ByteView& head, std::uint32_t& compression) {
    compression = 1;
    switch (kind % 12) {
        case 0:
            return coding::Plain{};
        case 1:
            return coding::PackedLowFirst{};
        case 2:
            return coding::AllRows{};
        case 3:
            return coding::Packed12Groups{};
        case 4:
            return coding::Packed14{};
        case 5:
            return coding::Packed16{};
        case 6:
            compression = 7;
            return coding::CanonSlices{head.u8(20).value_or(0), head.u16(21).value_or(0),
                                       head.u16(23).value_or(0)};
        case 7:
            compression = 7;
            return coding::LeafJpeg{head.u8(20).value_or(0)};
        case 8: {
            coding::HasselbladLayout layout;
            layout.little_endian = head.u8(20).value_or(0) & 1;
            return coding::HasselbladStream{layout};
        }
        case 9:
            return coding::RaspberryPi{head.u16(20).value_or(0)};
        case 10:
            compression = 7;
            return coding::SonyLossless{};
        default:
            compression = 7;
            return coding::Plain{};
    }
}

void develop_hand_frame(std::span<const std::uint8_t> input) {
    if (input.size() < kHeader) return;
    const base::ByteView head{input.first(kHeader), false};
    const std::span<const std::uint8_t> file = input.subspan(kHeader);
    PreparedRaw p;
    RawFrame& f = p.frame;
    f.width = head.u16(1).value_or(0) % kMaxSide;
    f.height = head.u16(3).value_or(0) % kMaxSide;
    f.bits_per_sample = head.u8(5).value_or(0) % 33;
    f.piece_width = head.u16(6).value_or(0) % (2 * kMaxSide);
    f.piece_height = head.u16(8).value_or(0) % (2 * kMaxSide);
    const std::uint8_t flags = head.u8(10).value_or(0);
    f.sample_format = (flags & 1) != 0 ? 3 : 1;
    f.format = (flags & 2) != 0 ? RawFormat::Cr2 : RawFormat::Nef;
    f.coding = hand_coding(head.u8(0).value_or(0), head, f.compression);
    if (f.sample_format == 3) f.compression = (flags & 4) != 0 ? 8 : 1;
    f.predictor = (flags & 8) != 0 ? 34894 : 3;
    if ((flags & 16) != 0) f.linearization = std::vector<std::uint16_t>{7, 700, 7000};
    f.cfa_pattern = {0, 1, 1, 2};
    const std::uint64_t top = head.u16(11).value_or(0) % (f.height + 1);
    const std::uint64_t left = head.u16(13).value_or(0) % (f.width + 1);
    p.crop_top = top;
    p.crop_left = left;
    p.crop_height = head.u16(15).value_or(0) % (f.height - top + 1);
    p.crop_width = head.u16(17).value_or(0) % (f.width - left + 1);
    // Up to four pieces cutting the file at the header's points (lengths may run past its end).
    const std::uint64_t count = 1 + head.u8(19).value_or(0) % kPieces;
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint64_t at = head.u16(25 + k).value_or(0) % (file.size() + 1);
        f.pieces.push_back({at, file.size() - at + (head.u8(30).value_or(0) & k)});
    }
    unpack_and_check(file, p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzing::run_codec(data, size, [](std::span<const std::uint8_t> bytes) {
        const bool tiff = bytes.size() >= 2 && ((bytes[0] == 'I' && bytes[1] == 'I') ||
                                                (bytes[0] == 'M' && bytes[1] == 'M'));
        if (tiff) {
            develop_file(bytes);
        } else {
            develop_hand_frame(bytes);
        }
    });
}
