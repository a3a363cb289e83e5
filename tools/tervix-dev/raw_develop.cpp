// tervix-dev raw develop [--half] [--highlights blend] [--keep-white] [--no-camera-wb]
//                        [--long-side N] [--quality Q] FILE OUT
//
// Develops a RAW file through the RAW front end. OUT.ppm receives the develop's 16-bit samples
// unchanged (P6, maximum 65535, big-endian); OUT.pfm the linear picture as floats (the samples
// times the highlight gain); OUT.jpg the picture fitted to --long-side (0 or absent: full size)
// and written by the JPEG encoder at --quality (default 90). Prints the size, the highlight gain
// and the develop's durations as JSON; a refusal goes to standard error as the user would read it.
// Exit status 0 when OUT was written, 1 on a refusal or a write failure, 2 on a bad command line.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "engine/downscale.h"
#include "io/encode/jpeg_encode.h"
#include "io/raw_develop.h"
#include "json.h"
#include "mapped_input.h"
#include "picture_out.h"
#include "raw/raw_front.h"

namespace tervix::dev {

namespace {

constexpr std::uint8_t kDevelopQuality = 90;
// Output rows of a fitted JPEG reduced at a time (about 10 MiB of floats at 2560 pixels wide).
constexpr std::uint64_t kFittedBandRows = 256;
constexpr std::string_view kFittedJpegLabel = "fitted JPEG of a RAW develop";

struct DevelopArgs {
    raw::RawDevelopOptions options;
    std::uint64_t long_side = 0;
    std::uint8_t quality = kDevelopQuality;
    const char* in = nullptr;
    const char* out = nullptr;
};

std::optional<std::uint64_t> develop_number(std::string_view text) {
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// One flag per row: the flag, whether it takes a value, and what it sets.
using Setter = bool (*)(DevelopArgs&, std::string_view);
struct Flag {
    std::string_view name;
    bool takes_value;
    Setter set;
};
constexpr Flag kFlags[] = {
    {"--half", false, [](DevelopArgs& a, std::string_view) { return a.options.half_size = true; }},
    {"--keep-white", false,
     [](DevelopArgs& a, std::string_view) { return a.options.keep_white = true; }},
    {"--no-camera-wb", false,
     [](DevelopArgs& a, std::string_view) {
         a.options.camera_wb = false;
         return true;
     }},
    {"--highlights", true,
     [](DevelopArgs& a, std::string_view v) {
         if (v != "blend" && v != "clip") return false;
         a.options.highlights = v == "blend" ? 2 : 0;
         return true;
     }},
    {"--long-side", true,
     [](DevelopArgs& a, std::string_view v) {
         const auto n = develop_number(v);
         if (n) a.long_side = *n;
         return n.has_value();
     }},
    {"--quality", true,
     [](DevelopArgs& a, std::string_view v) {
         const auto n = develop_number(v);
         if (!n || *n < 1 || *n > 100) return false;
         a.quality = static_cast<std::uint8_t>(*n);
         return true;
     }},
};

std::optional<DevelopArgs> parse_develop_args(std::span<char*> args) {
    DevelopArgs a;
    std::vector<const char*> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        const Flag* flag = nullptr;
        for (const Flag& f : kFlags) {
            if (f.name == arg) flag = &f;
        }
        if (flag == nullptr) {
            if (arg.starts_with("--")) return std::nullopt;
            positional.push_back(args[i]);
            continue;
        }
        std::string_view value;
        if (flag->takes_value) {
            if (i + 1 >= args.size()) return std::nullopt;
            value = args[++i];
        }
        if (!flag->set(a, value)) return std::nullopt;
    }
    if (positional.size() != 2) return std::nullopt;
    a.in = positional[0];
    a.out = positional[1];
    return a;
}

std::string ppm_bytes(const raw::RawDevelopView& d) {
    std::string out =
        "P6\n" + std::to_string(d.width) + " " + std::to_string(d.height) + "\n65535\n";
    const std::size_t header = out.size();
    out.resize(header + d.samples.size() * 2);
    char* p = out.data() + header;
    for (const std::uint16_t s : d.samples) {
        *p++ = static_cast<char>(s >> 8);
        *p++ = static_cast<char>(s & 0xFF);
    }
    return out;
}

// A fitted JPEG reduced from the develop's 16-bit samples band by band into the band encoder: no
// copy of the samples, no float picture of the whole output, and compression overlapping the
// reduction. The bytes equal encode_jpeg's of the whole fitted picture.
std::optional<std::string> write_fitted_jpeg(const raw::RawDevelopView& d, const DevelopArgs& a) {
    const auto [width, height] = engine::fit_dims(d.width, d.height, a.long_side);
    const auto bytes = io::jpeg_band_encoder_bytes(width, height, a.quality);
    if (!bytes) return bytes.error().message();
    // The encoder's own buffers and the one fitted band alive at a time (four floats a pixel).
    const std::uint64_t band_bytes =
        width * std::min(kFittedBandRows, height) * 4 * sizeof(float);
    auto scope = engine::reserve_memory_scoped(*bytes + band_bytes, kFittedJpegLabel);
    if (!scope) return scope.error().message();
    auto encoder = io::JpegBandEncoder::start(width, height, a.quality);
    if (!encoder) return encoder.error().fmt();
    const float scale = std::max(d.highlight_gain, 1.0f);
    for (std::uint64_t first = 0; first < height; first += kFittedBandRows) {
        const std::uint64_t rows = std::min(kFittedBandRows, height - first);
        const engine::RgbaImage band = engine::downscale_rgb16_rows(
            d.samples, d.width, d.height, scale, a.long_side, first, rows);
        if (auto written = (*encoder)->write_rows(band); !written) return written.error().fmt();
    }
    const auto encoded = (*encoder)->finish();
    if (!encoded) return encoded.error().fmt();
    const std::string file(encoded->begin(), encoded->end());
    if (!base::write_file_atomic(a.out, file)) return "cannot write " + std::string(a.out);
    return std::nullopt;
}

std::optional<std::string> write_develop(raw::RawDevelopView developed, const DevelopArgs& a) {
    const std::filesystem::path out = a.out;
    const std::string extension = out.extension().string();
    if (extension == ".ppm") {
        if (!base::write_file_atomic(out, ppm_bytes(developed))) {
            return "cannot write " + out.string();
        }
        return std::nullopt;
    }
    // A fitted picture is reduced straight from the develop's 16-bit samples: no copy of them,
    // and no full-size float picture (four times their size, written once and read once).
    const bool whole = developed.samples.size() == developed.width * developed.height * 3;
    const bool jpeg = extension == ".jpg" || extension == ".jpeg";
    if (jpeg && whole && a.long_side != 0) return write_fitted_jpeg(developed, a);
    engine::RgbaImage image =
        a.long_side != 0 && whole
            ? engine::downscale_rgb16(developed.samples, developed.width, developed.height,
                                      std::max(developed.highlight_gain, 1.0f), a.long_side)
            : io::raw_develop_to_rgba(raw::output_of(std::move(developed)));
    if (a.long_side != 0 && !whole) image = engine::fit_to_long_side(image, a.long_side);
    if (!jpeg) return write_picture(image, out);
    const auto encoded = io::encode_jpeg(image, a.quality);
    if (!encoded) return encoded.error().fmt();
    const std::string bytes(encoded->begin(), encoded->end());
    if (!base::write_file_atomic(out, bytes)) return "cannot write " + out.string();
    return std::nullopt;
}

}  // namespace

int run_raw_develop(std::span<char*> args) {
    const auto a = parse_develop_args(args);
    if (!a) {
        std::fputs(
            "usage: tervix-dev raw develop [--half] [--highlights blend] [--keep-white]\n"
            "                              [--no-camera-wb] [--long-side N] [--quality Q] FILE "
            "OUT.ppm|.pfm|.jpg\n",
            stderr);
        return 2;
    }
    const MappedInput input(a->in);
    if (!input.ok()) {
        std::fprintf(stderr, "tervix-dev: cannot read %s\n", a->in);
        return 1;
    }
    std::array<double, 3> seconds{};
    auto developed = raw::develop_raw_file_view(input.bytes(), a->options, nullptr, &seconds);
    if (!developed) {
        std::fprintf(stderr, "%s\n", developed.error().message().c_str());
        return 1;
    }
    const nlohmann::ordered_json report = {{"width", developed->width},
                                           {"height", developed->height},
                                           {"highlight_gain", developed->highlight_gain},
                                           {"mosaic", developed->mosaic},
                                           {"prepare_seconds", seconds[0]},
                                           {"unpack_seconds", seconds[1]},
                                           {"develop_seconds", seconds[2]}};
    try {
        if (auto failed = write_develop(std::move(*developed), *a)) {
            std::fprintf(stderr, "tervix-dev: %s\n", failed->c_str());
            return 1;
        }
    } catch (const engine::MemoryError& e) {
        std::fprintf(stderr, "%s\n", e.message().c_str());
        return 1;
    }
    std::puts(report.dump().c_str());
    return 0;
}

}  // namespace tervix::dev
