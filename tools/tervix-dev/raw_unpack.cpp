// tervix-dev raw unpack FILE OUT.pgm|OUT.ppm: the developed window's samples of a RAW file, exactly
// as the develop unpacks them: a mosaic's stored samples as a 16-bit big-endian PGM (P5, maximum
// 65535); a frame of three samples per pixel (small RAWs, YCbCr and pixel-shift frames, scans, RGB
// Kodak frames, three-sample LinearRaw) as a 16-bit PPM (P6) of the red, green and blue samples
// the develop reads, that is linearised (converted from YCbCr, through a stored curve), not the
// codes stored; whatever OUT is named. Or the refusal the user would read on standard error.
// Exit status 0 when the samples were written, 1 otherwise.
#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "engine/memory.h"
#include "mapped_input.h"
#include "raw/raw_error.h"
#include "rawdec/develop.h"

namespace tervix::dev {

int run_raw_unpack(const char* path, const char* out_path) {
    const MappedInput input(path);
    if (!input.ok()) {
        std::fprintf(stderr, "tervix-dev: cannot read %s\n", path);
        return 1;
    }
    const std::span<const std::uint8_t> bytes = input.bytes();
    std::string refusal;
    std::vector<std::uint8_t> pgm;
    try {
        const auto prepared = rawdec::prepare_develop(bytes, rawdec::kDefaultDevelopOptions);
        if (!prepared) {
            refusal = raw::RawError::from_rawdec(prepared.error()).message();
        } else {
            const bool rgb = rawdec::three_color_frame(*prepared);
            const auto mosaic = rgb ? rawdec::unpack_three_color(bytes, *prepared, nullptr)
                                    : rawdec::unpack_mosaic(bytes, *prepared, nullptr);
            if (!mosaic) {
                refusal = raw::RawError::from_rawdec(mosaic.error()).message();
            } else {
                const std::string header = std::string(rgb ? "P6\n" : "P5\n") +
                                           std::to_string(prepared->crop_width) + " " +
                                           std::to_string(prepared->crop_height) + "\n65535\n";
                pgm.assign(header.begin(), header.end());
                pgm.reserve(pgm.size() + mosaic->size() * 2);
                for (const std::uint16_t s : *mosaic) {
                    pgm.push_back(static_cast<std::uint8_t>(s >> 8));
                    pgm.push_back(static_cast<std::uint8_t>(s & 0xFF));
                }
            }
        }
    } catch (const engine::MemoryError& error) {
        refusal = error.message();
    }
    if (!refusal.empty()) {
        std::fprintf(stderr, "%s\n", refusal.c_str());
        return 1;
    }
    std::ofstream out(out_path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(pgm.data()), static_cast<std::streamsize>(pgm.size()));
    if (!out) {
        std::fprintf(stderr, "tervix-dev: cannot write %s\n", out_path);
        return 1;
    }
    return 0;
}

}  // namespace tervix::dev
