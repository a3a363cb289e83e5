// tervix-dev image: the image decode entry points from the command line.
//
//   tervix-dev image decode|preview|bounded|thumb|probe|cost|declared FILE [EDGE] [--strict]
//                    [--out x.pfm|x.png|x.jpg]
//   tervix-dev image metadata FILE
//   tervix-dev image export FILE OUT --kind K ... (image_export_command.cpp)
//   tervix-dev image pages FILE
//   tervix-dev image passes FILE
//   tervix-dev image layer FILE [LAYER]
//   tervix-dev image page FILE N [--out x.pfm|x.png|x.jpg]
//
// decode     decode_image with the default options (--strict: decode_stack_member)
// preview    decode_preview fitted to EDGE, default 2048 (--strict: decode_preview_strict)
// bounded    decode_image_bounded
// thumb      decode_thumbnail_source; with EDGE, given that edge and the answer fitted to it on its
//            longer side, as the catalog's thumbnails are
// probe      probe_dimensions from the file's first 8 MiB
// cost       estimate_decode_cost (with EDGE also the bytes of a decode reduced to it)
// declared   the picture the header declares: {"format","width","height","pixels_per_byte",
//            "file_size","refusal"} (pixels_per_byte: the format's ceiling, 0 for none; refusal:
//            the text a decode refuses it with, or null), or {"error"} for no readable header
// metadata   the metadata inspector's rows of the file's first 1,048,576 bytes as a JSON array
//            (image_metadata_command.cpp)
// pages      the TIFF pages as a JSON array of {"index","width","height","samples_per_pixel",
//            "bits_per_sample","has_alpha","has_layer_data"}
// page       decode_tiff_page of page N (from 0)
// passes     what the file offers beside its picture (layers, channels, pages, mattes) as the
//            file_passes command answers it, or null
// layer      the size a layer of the file (or the file itself) brings in, as image_layer_probe
//            answers it for a file: {"width","height","missing"}
//
// Each call prints one JSON line: {"width","height","notice"} (notice: the preview's fallback
// notice or null), the estimate, or {"error"} with exit status 1 (a decode's also with "words":
// the failure as the program answers it to a photographer); a bad command line exits 2.
// --out writes the picture: PFM (linear floats, RGB), PNG (8-bit sRGB with alpha) or JPEG (sRGB,
// quality 94).
#include <charconv>
#include <cstdio>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/lib/frame/result_writers.h"
#include "app/lib/preview/file_layers.h"
#include "app/lib/vision/file_passes.h"
#include "base/fs.h"
#include "engine/downscale.h"
#include "engine/memory.h"
#include "io/codecs/codec_failures.h"
#include "io/declared_size.h"
#include "io/decode_core.h"
#include "io/image_decode.h"
#include "io/tiff_pages.h"
#include "json.h"
#include "picture_out.h"

namespace tervix::dev {

int run_image_metadata(const char* path);     // image_metadata_command.cpp
int run_image_export(std::span<char*> args);  // image_export_command.cpp

// One JSON line on standard output; the status is returned (shared by the image commands).
int print(const nlohmann::ordered_json& line, int status) {
    std::puts(line.dump().c_str());
    return status;
}

// {"error": text} and status 1.
int fail(std::string_view text) {
    return print(nlohmann::ordered_json{{"error", text}}, 1);
}

namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint64_t kDefaultPreviewEdge = 2048;

struct ImageArgs {
    std::string_view verb;
    std::filesystem::path file;
    std::optional<std::uint64_t> edge;
    bool strict = false;
    std::optional<std::filesystem::path> out;
};

int image_usage() {
    std::fputs(
        "usage: tervix-dev image decode|preview|bounded|thumb|probe|cost FILE [EDGE] [--strict] "
        "[--out x.pfm|x.png|x.jpg]\n"
        "       tervix-dev image metadata FILE\n"
        "       tervix-dev image pages FILE\n"
        "       tervix-dev image page FILE N [--out x.pfm|x.png|x.jpg]\n"
        "       tervix-dev image layer FILE [LAYER]\n",
        stderr);
    return 2;
}

std::optional<ImageArgs> parse_image_args(std::span<char*> args) {
    if (args.size() < 2) return std::nullopt;
    ImageArgs parsed{args[0], args[1], std::nullopt, false, std::nullopt};
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--strict") {
            parsed.strict = true;
        } else if (arg == "--out" && i + 1 < args.size()) {
            parsed.out = args[++i];
        } else {
            std::uint64_t edge = 0;
            const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), edge);
            if (ec != std::errc() || end != arg.data() + arg.size() || parsed.edge)
                return std::nullopt;
            parsed.edge = edge;
        }
    }
    return parsed;
}

using DecodedPicture = std::expected<engine::RgbaImage, io::ImageIoError>;

// The size line of a decoded picture with the notice taken before it.
int print_size(std::uint64_t width, std::uint64_t height,
               const std::optional<std::string>& notice) {
    return print(Json{{"width", width},
                      {"height", height},
                      {"notice", notice ? Json(*notice) : Json(nullptr)}},
                 0);
}

// Prints the picture's size and the thread's preview notice, writing the picture first with --out.
int report(const ImageArgs& args, const DecodedPicture& image) {
    const auto notice = engine::take_preview_fallback_note();
    if (!image) {
        auto beyond = io::beyond_memory_words(image.error());
        return print(Json{{"error", image.error().fmt()},
                          {"words", beyond ? *beyond : io::decode_failure_words(image.error())}},
                     1);
    }
    if (args.out) {
        if (const auto failure = write_picture(*image, *args.out)) return fail(*failure);
    }
    return print_size(image->width, image->height, notice);
}

int run_decode(const ImageArgs& args) {
    const io::ImageDecodeOptions options;
    if (!args.strict && args.out && names_jpeg(*args.out)) {
        // The same file as encoding decode_image's picture, without its float frame where the
        // decode can hand its rows over in bands.
        const auto encoded = io::decode_image_as_jpeg(args.file, options, kPictureJpegQuality);
        const auto notice = engine::take_preview_fallback_note();
        if (!encoded) return fail(encoded.error().fmt());
        if (const auto failure = write_picture_bytes(encoded->bytes, *args.out))
            return fail(*failure);
        return print_size(encoded->width, encoded->height, notice);
    }
    return report(args, args.strict ? io::decode_stack_member(args.file, options)
                                    : io::decode_image(args.file, options));
}

int run_preview(const ImageArgs& args) {
    const io::ImageDecodeOptions options;
    const std::uint64_t edge = args.edge.value_or(kDefaultPreviewEdge);
    return report(args, args.strict ? io::decode_preview_strict(args.file, options, edge)
                                    : io::decode_preview(args.file, options, edge));
}

int run_bounded(const ImageArgs& args) {
    return report(args, io::decode_image_bounded(args.file, io::ImageDecodeOptions{}));
}

int run_thumb(const ImageArgs& args) {
    auto thumb = io::decode_thumbnail_source(args.file, args.edge);
    if (thumb && args.edge) *thumb = engine::fit_to_long_side(*thumb, *args.edge);
    return report(args, thumb);
}

int run_probe(const ImageArgs& args) {
    std::ifstream in(args.file, std::ios::binary);
    if (!in) return fail(fmt::format("cannot open {}", args.file.string()));
    std::vector<std::uint8_t> head(io::kCostHeaderWindow);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    const auto size = io::probe_dimensions(args.file, head);
    if (!size) return fail("the size cannot be told from the file's first bytes");
    return print(Json{{"width", size->first}, {"height", size->second}}, 0);
}

int run_cost(const ImageArgs& args) {
    const auto estimate = io::estimate_decode_cost(args.file);
    if (!estimate) return fail(estimate.error().fmt());
    if (!*estimate) return fail("no estimate");
    const io::DecodeEstimate& e = **estimate;
    Json line{{"image_bytes", e.image_bytes},
              {"total_bytes", e.total_bytes},
              {"width", e.width},
              {"height", e.height},
              {"file_size", e.file_size}};
    if (args.edge) {
        const auto reduced = io::estimate_reduced_decode_bytes(e, *args.edge);
        if (!reduced) return fail(reduced.error().message());
        line["reduced_bytes"] = *reduced;
    }
    return print(line, 0);
}

// The whole file's bytes, or none (the error line is printed).
std::optional<std::vector<std::uint8_t>> file_bytes(const ImageArgs& args) {
    auto text = base::read_file(args.file);
    if (!text) {
        (void)fail(fmt::format("cannot read {}", args.file.string()));
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(text->begin(), text->end());
}

int run_pages(const ImageArgs& args) {
    const auto bytes = file_bytes(args);
    if (!bytes) return 1;
    Json pages = Json::array();
    for (const io::TiffPageInfo& page : io::list_tiff_pages(*bytes)) {
        pages.push_back({{"index", page.index},
                         {"width", page.width},
                         {"height", page.height},
                         {"samples_per_pixel", page.samples_per_pixel},
                         {"bits_per_sample", page.bits_per_sample},
                         {"has_alpha", page.has_alpha},
                         {"has_layer_data", page.has_layer_data}});
    }
    return print(pages, 0);
}

int run_declared(const ImageArgs& args) {
    const auto bytes = file_bytes(args);
    if (!bytes) return 1;
    const auto picture = io::declared_picture(*bytes);
    if (!picture) return fail("no JPEG, PNG, GIF, WebP or TIFF header is readable");
    const auto refusal = io::impossible_size_refusal(*bytes, bytes->size());
    return print(Json{{"format", std::string(picture->format)},
                      {"width", picture->width},
                      {"height", picture->height},
                      {"pixels_per_byte", picture->pixels_per_byte},
                      {"file_size", bytes->size()},
                      {"refusal", refusal ? Json(refusal->fmt()) : Json()}},
                 0);
}

int run_image_passes(const ImageArgs& args) {
    std::puts(app::file_passes_json(app::describe_file_passes(args.file)).c_str());
    return 0;
}

int run_image_page(const ImageArgs& args) {
    if (!args.edge) return image_usage();
    const auto bytes = file_bytes(args);
    if (!bytes) return 1;
    return report(args, io::decode_tiff_page(*bytes, *args.edge));
}

struct ImageVerb {
    std::string_view name;
    int (*run)(const ImageArgs& args);
};

constexpr ImageVerb kImageVerbs[] = {
    {"decode", run_decode}, {"preview", run_preview}, {"bounded", run_bounded},
    {"thumb", run_thumb},   {"probe", run_probe},     {"cost", run_cost},
    {"pages", run_pages},   {"page", run_image_page}, {"passes", run_image_passes},
    {"declared", run_declared},
};

}  // namespace

int run_image(std::span<char*> args) {
    if (!args.empty() && std::string_view(args[0]) == "metadata")
        return args.size() == 2 ? run_image_metadata(args[1]) : image_usage();
    if (!args.empty() && std::string_view(args[0]) == "export")
        return run_image_export(args.subspan(1));
    if (!args.empty() && std::string_view(args[0]) == "layer") {
        if (args.size() != 2 && args.size() != 3) return image_usage();
        const std::string_view layer = args.size() == 3 ? args[2] : "";
        std::puts(app::write_result(app::probe_image_layer(nullptr, args[1], layer)).c_str());
        return 0;
    }
    const auto parsed = parse_image_args(args);
    if (!parsed) return image_usage();
    for (const ImageVerb& verb : kImageVerbs) {
        if (verb.name == parsed->verb) return verb.run(*parsed);
    }
    return image_usage();
}

}  // namespace tervix::dev
