// Fuzz target: Kodak's sample codings. Byte 0 chooses the form (modulo 4): 0 a 65000 frame
// (bytes 1-2 the width, little-endian, byte 3 the segment width, segments back to back with
// offsets found by decoding each one's lengths), 1 the DC120 rows, 2 the DC120 JPEG, 3 a
// headerless Kodak kind (byte 1 the kind, bytes 2 and 3 the raw width and height); the rest is
// the data. Every decode ends in samples of the expected count or in a damage of its own words.
#include <algorithm>
#include <array>
#include <vector>

#include "codec_fuzz.h"
#include "rawdec/kodak_codec.h"

namespace {

using namespace tervix::rawdec;

constexpr std::uint64_t kMaxRows = 64;

bool one_of(const RawdecError& e, std::initializer_list<std::string_view> reasons) {
    return e.kind == RawdecError::Kind::Damaged &&
           std::ranges::find(reasons, e.reason) != reasons.end();
}

void fuzz_65000(std::span<const std::uint8_t> head, std::span<const std::uint8_t> data) {
    const std::uint64_t width = head[1] | std::uint64_t{head[2]} << 8;
    const std::uint64_t segment = head[3];
    // Offsets at a fixed stride of the data, one row per 4 KiB at most.
    const std::uint64_t across = segment == 0 ? 0 : (width + segment - 1) / segment;
    const std::uint64_t rows = std::min<std::uint64_t>(kMaxRows, data.size() / 64 + 1);
    std::vector<std::uint32_t> offsets;
    for (std::uint64_t k = 1; k < across * rows && k < 4096; ++k) {
        offsets.push_back(static_cast<std::uint32_t>(k * 16));
    }
    const Kodak65000Frame frame{0, offsets, segment, width, rows, {}};
    const auto r = decode_kodak_65000(data, frame);
    if (!r) {
        fuzzing::require(one_of(r.error(), {"a 65000 frame without a segment width",
                                            "fewer 65000 segment offsets than segments",
                                            "a 65000 segment past the end of the file"}));
        return;
    }
    fuzzing::require(r->size() == width * rows);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::span<const std::uint8_t> head(data, 4);
    return fuzzing::run_codec(data + 4, size - 4, [&](std::span<const std::uint8_t> body) {
        switch (head[0] % 4) {
            case 0:
                fuzz_65000(head, body);
                return;
            case 1: {
                const auto r = decode_dc120_strip(body);
                fuzzing::require(r ? r->size() == kDc120Width * kDc120Height
                                   : one_of(r.error(), {"a DC120 strip shorter than its frame"}));
                return;
            }
            case 2: {
                const auto r = decode_dc120_jpeg(body);
                if (r) {
                    fuzzing::require(r->size() == kDc120Width * kDc120Height);
                    fuzzing::require(std::ranges::all_of(std::span(r->data(), r->size()),
                                                         [](std::uint16_t s) { return s <= 510; }));
                } else {
                    fuzzing::require(r.error().kind == RawdecError::Kind::Memory ||
                                     one_of(r.error(), {"a JPEG that does not decode",
                                                        "a DC120 JPEG not 848 by 488",
                                                        "a JPEG not sampled 2x1, 1x1, 1x1"}));
                }
                return;
            }
            default: {
                const std::uint8_t kind = head[1] % 6;
                const std::uint64_t w = head[2];
                const std::uint64_t h = head[3];
                const auto r = decode_kodak_headerless_frame(body, kind, w, h, w, h);
                if (r) {
                    fuzzing::require(r->size() == w * h * (kodak_kind_is_rgb(kind) ? 3 : 1));
                } else {
                    fuzzing::require(one_of(
                        r.error(), {"a Kodak header", "a Kodak frame that does not decode"}));
                }
            }
        }
    });
}
