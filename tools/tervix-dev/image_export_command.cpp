// tervix-dev image export: writes a picture through the streamed encoders or the whole-image ones.
//
//   tervix-dev image export FILE OUT --kind jpeg|png8|png16|webp|tiff16|dng [--quality Q]
//                           (--band-rows N | --whole)
//
// --band-rows N  bands of N rows come from the file's row source (open_row_source), or from the
//                whole decode when the file has none; each goes through write_band into a band
//                sink (a JPEG one compresses each band as it arrives), and encode_streamed
//                writes the file.
// --whole        decode_image, then the kind's whole-image encoder.
//
// Prints one JSON line {"width","height","bytes","row_source"} (row_source: whether the bands came
// from a row source; null for --whole), or {"error"} with exit status 1; a bad command line exits
// 2. Quality (1..100, default 90) applies to jpeg and webp.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/fs.h"
#include "io/band_sink.h"
#include "io/encode/dng_write.h"
#include "io/encode/jpeg_encode.h"
#include "io/encode/png_encode.h"
#include "io/encode/tiff_encode.h"
#include "io/encode/webp_encode.h"
#include "io/image_decode.h"
#include "io/stream_encode.h"
#include "json.h"

namespace tervix::dev {

int print(const nlohmann::ordered_json& line, int status);  // image_command.cpp
int fail(std::string_view text);

namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint8_t kExportQuality = 90;

// One output kind: its name on the command line, its sink, its whole-image encoder and its
// streamed request.
struct ExportKind {
    std::string_view name;
    io::StreamKind stream;
    io::EncodeResult (*whole)(const engine::RgbaImage& image, std::uint8_t quality);
    io::StreamEncoding (*request)(std::uint8_t quality);
};

constexpr ExportKind kExportKinds[] = {
    {"jpeg", io::StreamKind::Jpeg,
     [](const engine::RgbaImage& i, std::uint8_t q) { return io::encode_jpeg(i, q); },
     [](std::uint8_t q) -> io::StreamEncoding { return io::JpegStream{q}; }},
    {"png8", io::StreamKind::Png8,
     [](const engine::RgbaImage& i, std::uint8_t) { return io::encode_png8(i); },
     [](std::uint8_t) -> io::StreamEncoding { return io::Png8Stream{}; }},
    {"png16", io::StreamKind::Png16,
     [](const engine::RgbaImage& i, std::uint8_t) { return io::encode_png16(i); },
     [](std::uint8_t) -> io::StreamEncoding { return io::Png16Stream{}; }},
    {"webp", io::StreamKind::Webp,
     [](const engine::RgbaImage& i, std::uint8_t q) { return io::encode_webp(i, q); },
     [](std::uint8_t q) -> io::StreamEncoding { return io::WebpStream{q}; }},
    {"tiff16", io::StreamKind::Tiff16,
     [](const engine::RgbaImage& i, std::uint8_t) {
         return io::encode_tiff16(i, io::Tiff16Options{});
     },
     [](std::uint8_t) -> io::StreamEncoding { return io::Tiff16Stream{}; }},
    {"dng", io::StreamKind::Dng,
     [](const engine::RgbaImage& i, std::uint8_t) {
         return io::encode_linear_dng(i, io::DngOptions{});
     },
     [](std::uint8_t) -> io::StreamEncoding { return io::DngStream{}; }},
};

struct ExportArgs {
    std::filesystem::path file;
    std::filesystem::path out;
    const ExportKind* kind = nullptr;
    std::uint8_t quality = kExportQuality;
    std::optional<std::uint64_t> band_rows;  // none: --whole
};

int image_export_usage() {
    std::fputs(
        "usage: tervix-dev image export FILE OUT --kind jpeg|png8|png16|webp|tiff16|dng "
        "[--quality Q] (--band-rows N | --whole)\n",
        stderr);
    return 2;
}

std::optional<std::uint64_t> image_export_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

const ExportKind* kind_named(std::string_view name) {
    for (const ExportKind& kind : kExportKinds)
        if (kind.name == name) return &kind;
    return nullptr;
}

std::optional<ExportArgs> parse_export_args(std::span<char*> args) {
    if (args.size() < 2) return std::nullopt;
    ExportArgs parsed{args[0], args[1], nullptr, kExportQuality, std::nullopt};
    bool whole = false;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        const bool has_value = i + 1 < args.size();
        if (arg == "--whole") {
            whole = true;
        } else if (arg == "--kind" && has_value) {
            parsed.kind = kind_named(args[++i]);
            if (!parsed.kind) return std::nullopt;
        } else if (arg == "--quality" && has_value) {
            const auto q = image_export_number(args[++i]);
            if (!q || *q < 1 || *q > 100) return std::nullopt;
            parsed.quality = static_cast<std::uint8_t>(*q);
        } else if (arg == "--band-rows" && has_value) {
            parsed.band_rows = image_export_number(args[++i]);
            if (!parsed.band_rows || *parsed.band_rows == 0) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (!parsed.kind || whole == parsed.band_rows.has_value()) return std::nullopt;
    return parsed;
}

// Rows [first, end) of a whole picture.
engine::RgbaImage rows_of(const engine::RgbaImage& image, std::uint64_t first, std::uint64_t end) {
    auto band = engine::RgbaImage::create_uninit(image.width, end - first);
    std::memcpy(band.data.data(), image.row(first), image.width * (end - first) * 16);
    return band;
}

// The sink filled band by band from the row source, or from the whole decode without one.
std::expected<io::BandSink, std::string> fill_sink(const ExportArgs& args,
                                                   const engine::SharedRowSource& source) {
    std::optional<engine::RgbaImage> whole;
    if (!source) {
        auto decoded = io::decode_image(args.file, io::ImageDecodeOptions{});
        if (!decoded) return std::unexpected(decoded.error().fmt());
        whole = std::move(*decoded);
    }
    const auto [w, h] = source
                            ? source->oriented_size()
                            : std::pair<std::uint64_t, std::uint64_t>{whole->width, whole->height};
    // A JPEG is compressed band by band as the bands arrive.
    auto sink = args.kind->stream == io::StreamKind::Jpeg
                    ? io::new_jpeg_band_sink(w, h, args.quality)
                    : io::new_band_sink(w, h, args.kind->stream);
    if (!sink) return std::unexpected(sink.error().fmt());
    for (std::uint64_t y = 0; y < h; y += *args.band_rows) {
        const std::uint64_t end = std::min(h, y + *args.band_rows);
        std::expected<engine::RgbaImage, engine::EngineError> band =
            source ? source->read_rows(y, end) : rows_of(*whole, y, end);
        if (!band) return std::unexpected(band.error().message());
        if (auto written = io::write_band(*sink, y, *band); !written)
            return std::unexpected(written.error().fmt());
    }
    return std::move(*sink);
}

int write_out(const ExportArgs& args, const io::EncodeResult& file, std::uint64_t w,
              std::uint64_t h, Json row_source) {
    if (!file) return fail(file.error().fmt());
    const std::string_view bytes(reinterpret_cast<const char*>(file->data()), file->size());
    if (!base::write_file_atomic(args.out, bytes)) return fail("cannot write " + args.out.string());
    return print(Json{{"width", w},
                      {"height", h},
                      {"bytes", file->size()},
                      {"row_source", std::move(row_source)}},
                 0);
}

int run(const ExportArgs& args) {
    if (!args.band_rows) {
        const auto image = io::decode_image(args.file, io::ImageDecodeOptions{});
        if (!image) return fail(image.error().fmt());
        return write_out(args, args.kind->whole(*image, args.quality), image->width, image->height,
                         nullptr);
    }
    const auto source = io::open_row_source(args.file, io::ImageDecodeOptions{});
    if (!source) return fail(source.error().fmt());
    auto sink = fill_sink(args, *source);
    if (!sink) return fail(sink.error());
    const std::uint64_t w = sink->width, h = sink->height;
    return write_out(args, io::encode_streamed(std::move(*sink), args.kind->request(args.quality)),
                     w, h, *source != nullptr);
}

}  // namespace

int run_image_export(std::span<char*> args) {
    const auto parsed = parse_export_args(args);
    if (!parsed) return image_export_usage();
    return run(*parsed);
}

}  // namespace tervix::dev
