// Fuzz target: black measured on the masked border of a hand-made frame. The input's first bytes
// give the stored size, the window, the frame's kind and up to 8 masked rectangles; the rest are
// the samples (little-endian, zeros past the input). A refusal is fine; a crash or a sanitizer
// report is a bug.
#include <vector>

#include "codec_fuzz.h"
#include "rawdec/develop_raw.h"

namespace {

using namespace tervix;
using namespace tervix::rawdec;

constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kMaxRectangles = 8;
constexpr std::array<RawFormat, 4> kFormats = {RawFormat::Dng, RawFormat::Crw,
                                               RawFormat::Headerless, RawFormat::Fr3};

void run(std::span<const std::uint8_t> in) {
    if (in.size() < kHeaderBytes) return;
    const std::uint64_t w = in[0] + 1u;
    const std::uint64_t h = in[1] + 1u;
    PreparedRaw p;
    p.frame.width = w;
    p.frame.height = h;
    p.crop_left = in[2] % w;
    p.crop_top = in[3] % h;
    p.crop_width = in[4] % (w - p.crop_left) + 1;
    p.crop_height = in[5] % (h - p.crop_top) + 1;
    p.frame.format = kFormats[in[6] & 3U];
    if ((in[6] & 4U) != 0) p.four_color_matrix = Box<PreparedRaw::FourColorMatrix>();
    std::size_t at = kHeaderBytes;
    if (p.frame.format == RawFormat::Fr3) {
        coding::HasselbladLayout layout;
        for (std::size_t i = 0; i < std::min<std::size_t>(in[7], kMaxRectangles); ++i) {
            if (at + 4 > in.size()) break;
            layout.masked_areas.push_back({in[at], in[at + 1], in[at + 2], in[at + 3]});
            at += 4;
        }
        p.frame.coding = coding::HasselbladStream{layout};
    }
    std::vector<std::uint16_t> full(w * h, 0);
    for (std::size_t i = 0; i < full.size() && at + 1 < in.size(); ++i, at += 2) {
        full[i] = static_cast<std::uint16_t>(in[at] | (in[at + 1] << 8));
    }
    (void)measure_masked_black(full, w, p);
    (void)cut_window(full, w, p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzing::run_codec(data, size, run);
}
