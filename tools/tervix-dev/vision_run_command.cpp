// tervix-dev vision run FAMILY / describe / tokenize: the vision runners on real files.
//
//   vision run FAMILY --store DIR [--model ID] [--size N] [--points "x,y,+;x,y,-"]
//              [--box x0,y0,x1,y1] [--mask M.png] IN OUT.pfm
//       FAMILY depth, normals, matte, segment, refine, inpaint or denoise, with the model of the
//       store under DIR (default models: depth_anything_v2_small, moge_2_vits_normal,
//       birefnet_dynamic, sam2_1_hiera_tiny, vitmatte, lama, scunet_color_real_psnr). The photo
//       reaches the runners as display values (sRGB, 0..255); noise reduction gets the decoded
//       linear values. Planes are written as one-channel PFM; colours (linear again) and normals
//       as three channels. --points and --box are pixels of IN; --mask is the coarse matte
//       (refine) or the hole (inpaint), its first channel 0..1.
//   vision describe --store DIR IN caption|detailed|objects|ground:PHRASE
//       the description model's answer as JSON {"text", "regions", "truncated"}
//   vision tokenize TOKENIZER.json TEXT
//       the prompt's ids and their decoded text as JSON {"ids", "text"}
#include <atomic>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/field_kernels.h"
#include "io/image_decode.h"
#include "json.h"
#include "vision/bpe_tokenizer.h"
#include "vision/catalog.h"
#include "vision/denoise.h"
#include "vision/depth.h"
#include "vision/florence.h"
#include "vision/inpaint.h"
#include "vision/matting.h"
#include "vision/normals.h"
#include "vision/refine.h"
#include "vision/segment.h"
#include "vision/store.h"

namespace tervix::dev {

namespace {

// Returns the exit status 1 so that callers can report and leave in one statement.
int vision_run_fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

int vision_run_usage() {
    std::fputs(
        "usage: tervix-dev vision run depth|normals|matte|segment|refine|inpaint|denoise --store "
        "DIR [--model ID] [--size N] [--points \"x,y,+;...\"] [--box x0,y0,x1,y1] [--mask M.png] "
        "IN OUT.pfm | vision describe --store DIR IN caption|detailed|objects|ground:PHRASE | "
        "vision tokenize TOKENIZER.json TEXT\n",
        stderr);
    return 2;
}

// Serves both as the table of default models and as the list of family names: run_vision_runner
// and parse_run accept a family only if it is a key here. A key added without its own branch in
// run_family would fall through to the denoise code at its end.
const std::map<std::string_view, std::string_view> kDefaultModels = {
    {"depth", "depth_anything_v2_small"},
    {"normals", "moge_2_vits_normal"},
    {"matte", "birefnet_dynamic"},
    {"segment", "sam2_1_hiera_tiny"},
    {"refine", "vitmatte"},
    {"inpaint", "lama"},
    {"denoise", "scunet_color_real_psnr"},
};

// Holds the same pixels twice, because denoise takes linear values while the other families take
// display values. Both vectors have 3 * width * height elements, with pixel i starting at 3 * i.
struct VisionPicture {
    std::vector<float> linear;   // interleaved RGB as decoded
    std::vector<float> display;  // interleaved RGB, sRGB-encoded, 0..255
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Decodes the file and derives both versions in one pass. On failure it returns nothing and puts
// the reason in error, which is otherwise left alone. read_mask uses it too, so masks go through
// the same decoding and encoding as photos.
std::optional<VisionPicture> read_picture(const std::filesystem::path& path, std::string& error) {
    auto image = io::decode_image_default(path);
    if (!image) {
        error = image.error().fmt();
        return std::nullopt;
    }
    // Sides up to and including 65536 pass. The check comes before the casts below, so the
    // narrowing to 32 bits cannot lose anything.
    if (image->width > (1u << 16) || image->height > (1u << 16)) {
        error = "the picture is too large";
        return std::nullopt;
    }
    VisionPicture p;
    p.width = static_cast<std::uint32_t>(image->width);
    p.height = static_cast<std::uint32_t>(image->height);
    // The product is widened to size_t first: 65536 x 65536 is 2^32, which would wrap to 0 in 32
    // bits.
    const std::size_t n = std::size_t{p.width} * p.height;
    p.linear.resize(3 * n);
    p.display.resize(3 * n);
    const float* data = image->data.data();
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t c = 0; c < 3; ++c) {
            // The decoded data has four values a pixel and the fourth is dropped. Pixel 2 is read
            // from data[8..10] and written to linear[6..8].
            const float v = data[4 * i + c];
            p.linear[3 * i + c] = v;
            // linear keeps the decoded value unchanged, but the display value is clamped, so
            // anything that encodes above 1 becomes 255 and anything below 0 becomes 0.
            p.display[3 * i + c] = std::clamp(engine::srgb_encode_open(v), 0.0f, 1.0f) * 255.0f;
        }
    }
    return p;
}

// PFM: a header, then little-endian floats, rows bottom to top.
bool write_pfm(const std::filesystem::path& path, std::span<const float> values,
               std::uint32_t width, std::uint32_t height, int channels) {
    std::ofstream out(path, std::ios::binary);
    if (!out) return false;
    // "PF" announces three channels and "Pf" one. The negative scale in the header tells readers
    // that the floats are little-endian; they are written just as they lie in memory.
    out << (channels == 3 ? "PF\n" : "Pf\n") << width << ' ' << height << "\n-1.0\n";
    const std::size_t row = std::size_t{width} * channels;
    // The test happens before the decrement, so the unsigned counter ends cleanly at row 0. With a
    // height of 3 the rows go out as 2, 1, 0.
    for (std::uint32_t y = height; y-- > 0;) {
        out.write(reinterpret_cast<const char*>(values.data() + y * row),
                  static_cast<std::streamsize>(row * sizeof(float)));
    }
    return static_cast<bool>(out);
}

// from_chars ignores the locale, so the decimal sign is a point everywhere. It also takes no
// leading space or '+'. The whole text must be used up: "12" gives 12, while "12px" and an empty
// text give nothing.
std::optional<float> vision_number(std::string_view text) {
    float v = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Empty parts are kept, and an empty text gives one empty part. The callers rely on this to count
// fields: "1,,2" has three parts, not two. The parts are views into text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const std::size_t next = text.find(sep, at);
        parts.push_back(text.substr(at, next == std::string_view::npos ? text.npos : next - at));
        if (next == std::string_view::npos) break;
        at = next + 1;
    }
    return parts;
}

// "10,20,+;30,40,-" gives (10, 20, true) and (30, 40, false). One bad point refuses the whole
// list, and so does a trailing ';', since it leaves an empty last part that does not have three
// fields.
std::optional<std::vector<vision::SmartPrompt>> parse_points(std::string_view text) {
    std::vector<vision::SmartPrompt> points;
    for (std::string_view one : split(text, ';')) {
        const auto parts = split(one, ',');
        if (parts.size() != 3 || (parts[2] != "+" && parts[2] != "-")) return std::nullopt;
        const auto x = vision_number(parts[0]), y = vision_number(parts[1]);
        if (!x || !y) return std::nullopt;
        points.push_back({*x, *y, parts[2] == "+"});
    }
    return points;
}

// Needs exactly four numbers, kept in the order given: "10,20,200,150" becomes {10, 20, 200, 150}.
std::optional<vision::SamBox> parse_box(std::string_view text) {
    const auto parts = split(text, ',');
    if (parts.size() != 4) return std::nullopt;
    float v[4];
    for (int i = 0; i < 4; ++i) {
        const auto n = vision_number(parts[static_cast<std::size_t>(i)]);
        if (!n) return std::nullopt;
        v[i] = *n;
    }
    return vision::SamBox{v[0], v[1], v[2], v[3]};
}

// The parsed command line. An empty optional means the option was not given. run_family uses size
// for depth only, points and box for segment only, and mask for refine and inpaint; for other
// families they are accepted and ignored.
struct RunArgs {
    std::string family;
    std::filesystem::path store;
    std::string model;
    // 0 means no size was asked for; run_family then picks one from the loaded model.
    std::uint16_t size = 0;
    std::optional<std::vector<vision::SmartPrompt>> points;
    std::optional<vision::SamBox> box;
    std::optional<std::filesystem::path> mask;
    std::filesystem::path in, out;
};

// args[0] is the family. Options and the two file names may come in any order after it, and a
// repeated option keeps its last value. Nothing is returned for a malformed line, which the caller
// turns into the usage text.
std::optional<RunArgs> parse_run(std::span<char*> args) {
    if (args.empty() || !kDefaultModels.contains(args[0])) return std::nullopt;
    RunArgs r;
    r.family = args[0];
    std::vector<std::string_view> rest;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view a = args[i];
        const bool valued = a == "--store" || a == "--model" || a == "--size" || a == "--points" ||
                            a == "--box" || a == "--mask";
        // Anything that is not a known option counts as a file name, a misspelt option included.
        // Such a word normally makes the count of names differ from two, which is refused after
        // the loop.
        if (!valued) {
            rest.push_back(a);
            continue;
        }
        if (i + 1 >= args.size()) return std::nullopt;
        // Steps over the value so that the loop does not read it again as an option or a file
        // name.
        const std::string_view v = args[++i];
        if (a == "--store") r.store = std::string(v);
        if (a == "--model") r.model = std::string(v);
        if (a == "--mask") r.mask = std::filesystem::path(std::string(v));
        if (a == "--size") {
            const auto n = vision_number(v);
            if (!n || *n < 0 || *n > 65535) return std::nullopt;
            // The cast drops a fraction, so "518.7" gives 518.
            r.size = static_cast<std::uint16_t>(*n);
        }
        // Assigns and tests in one go: a text that does not parse leaves the optional empty and
        // ends the parse, so a bad list is never mistaken for an option that was not given.
        if (a == "--points" && !(r.points = parse_points(v))) return std::nullopt;
        if (a == "--box" && !(r.box = parse_box(v))) return std::nullopt;
    }
    if (rest.size() != 2 || r.store.empty()) return std::nullopt;
    r.in = std::string(rest[0]);
    r.out = std::string(rest[1]);
    // Done after the loop, when it is known whether --model was given. at() finds its key because
    // the family was checked at the top.
    if (r.model.empty()) r.model = std::string(kDefaultModels.at(r.family));
    return r;
}

// The mask's first channel, display-encoded, at the picture's size.
std::optional<std::vector<float>> read_mask(const std::filesystem::path& path,
                                            const VisionPicture& picture, std::string& error) {
    auto mask = read_picture(path, error);
    if (!mask) return std::nullopt;
    // The runners get the mask together with the picture's width and height, so both must have the
    // same number of pixels in each direction. No scaling is done here.
    if (mask->width != picture.width || mask->height != picture.height) {
        error = "the mask is not the picture's size";
        return std::nullopt;
    }
    // Takes every third display value, the first channel, and brings it from 0..255 back to 0..1:
    // a white pixel of 255 becomes 1.
    std::vector<float> plane(std::size_t{mask->width} * mask->height);
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = mask->display[3 * i] / 255.0f;
    return plane;
}

// Checks the catalogue and the store, reads the picture, then runs the branch of the family. Each
// branch loads its model, runs it and writes the result, and returns the exit status. Each step's
// failure is printed and ends the command before the output file is opened.
int run_family(const RunArgs& a) {
    const vision::ModelSource* source = vision::find_model_source(a.model);
    if (!source) return vision_run_fail("no catalogue model " + a.model);
    if (!vision::is_model_installed(a.store, *source))
        return vision_run_fail("model not installed: " + a.model);
    std::string error;
    const auto picture = read_picture(a.in, error);
    if (!picture) return vision_run_fail(error);
    const std::uint32_t w = picture->width, h = picture->height;
    // For results of the picture's own size: the plane must hold w * h * channels floats, because
    // write_pfm reads that many without checking.
    auto write_plane = [&](const std::vector<float>& plane, int channels) {
        if (!write_pfm(a.out, plane, w, h, channels))
            return vision_run_fail("cannot write " + a.out.string());
        return 0;
    };
    // Shares error with read_picture, so a missing option and an unreadable mask are reported the
    // same way. The branches call it before loading their model, so a mask problem shows up
    // without waiting for the load.
    auto need_mask = [&]() -> std::optional<std::vector<float>> {
        if (!a.mask) {
            error = "--mask is required";
            return std::nullopt;
        }
        return read_mask(*a.mask, *picture, error);
    };
    if (a.family == "depth") {
        auto model = vision::load_depth_model(a.store, *source);
        if (!model) return vision_run_fail(model.error().text());
        // A size from the command line is passed on as given. Without one, the starting value
        // depends on the model, 504 when depth_anything_3 is set and 518 otherwise, and goes
        // through snap_depth_input_size.
        const std::uint16_t size =
            a.size ? a.size
                   : vision::snap_depth_input_size(model->depth_anything_3,
                                                   model->depth_anything_3 ? 504 : 518);
        auto map = vision::run_depth_model(*model, picture->display, w, h, size);
        if (!map) return vision_run_fail(map.error().text());
        return write_plane(map->values, 1);
    }
    if (a.family == "normals") {
        auto model = vision::load_normals_model(a.store, *source);
        if (!model) return vision_run_fail(model.error().text());
        auto map = vision::run_normals_model(*model, picture->display, w, h);
        if (!map) return vision_run_fail(map.error().text());
        // Written with the map's own width and height rather than the picture's, which is why
        // write_plane is not used here.
        if (!write_pfm(a.out, map->normals, map->width, map->height, 3))
            return vision_run_fail("cannot write " + a.out.string());
        return 0;
    }
    if (a.family == "matte") {
        auto model = vision::load_matting_model(a.store, *source);
        if (!model) return vision_run_fail(model.error().text());
        auto matte = vision::run_matting_model(*model, picture->display, w, h);
        if (!matte) return vision_run_fail(matte.error().text());
        return write_plane(matte->values, 1);
    }
    if (a.family == "segment") {
        auto model = vision::load_sam_model(a.store, *source);
        if (!model) return vision_run_fail(model.error().text());
        // Segmentation has two steps: the picture is encoded once, then the masks are decoded from
        // that embedding with the points and the box.
        auto embedding = vision::sam_encode_image(*model, picture->display, w, h);
        if (!embedding) return vision_run_fail(embedding.error().text());
        // Without --points the decoder gets an empty list, so a box can be used alone.
        const std::vector<vision::SmartPrompt> points =
            a.points.value_or(std::vector<vision::SmartPrompt>{});
        auto mask = vision::sam_decode_masks(*model, *embedding, points, a.box);
        if (!mask) return vision_run_fail(mask.error().text());
        return write_plane(mask->values, 1);
    }
    if (a.family == "refine") {
        const auto coarse = need_mask();
        if (!coarse) return vision_run_fail(error);
        auto model = vision::load_refine_model(a.store, *source);
        if (!model) return vision_run_fail(model.error().text());
        auto refined = vision::refine_matte_edges(vision::refine_runner(*model), picture->display,
                                                  *coarse, w, h);
        if (!refined) return vision_run_fail(refined.error().text());
        return write_plane(refined->values, 1);
    }
    if (a.family == "inpaint") {
        const auto hole = need_mask();
        if (!hole) return vision_run_fail(error);
        auto model = vision::load_inpaint_model(a.store, *source);
        if (!model) return vision_run_fail(model.error().text());
        auto filled = vision::run_inpaint_model(*model, picture->display, *hole, w, h);
        if (!filled) return vision_run_fail(filled.error().text());
        // The model's pixels are display values from 0 to 255; they are scaled to 0..1 and decoded
        // so that the file holds linear colours.
        for (float& v : filled->pixels) v = engine::srgb_decode_open(v / 255.0f);
        return write_plane(filled->pixels, 3);
    }
    // Only denoise is left at this point. It takes and returns linear values, so no conversion is
    // needed before writing.
    auto model = vision::load_denoise_model(a.store, *source);
    if (!model) return vision_run_fail(model.error().text());
    auto clean = vision::run_denoise_model(*model, picture->linear, w, h);
    if (!clean) return vision_run_fail(clean.error().text());
    return write_plane(*clean, 3);
}

// The word must match exactly, except for grounding, where everything after the seven characters
// of "ground:" is the phrase: "ground:red car" gives "red car".
std::optional<vision::FlorenceTask> parse_task(std::string_view text) {
    if (text == "caption") return vision::FlorenceTask{vision::FlorenceTaskKind::Caption, ""};
    if (text == "detailed")
        return vision::FlorenceTask{vision::FlorenceTaskKind::DetailedCaption, ""};
    if (text == "objects") return vision::FlorenceTask{vision::FlorenceTaskKind::Objects, ""};
    if (text.starts_with("ground:"))
        return vision::FlorenceTask{vision::FlorenceTaskKind::Grounding,
                                    std::string(text.substr(7))};
    return std::nullopt;
}

// args starts at "--store", followed by the folder, the picture and the task. The task is parsed
// before any file is touched, so a misspelt one gives the usage text at once.
int run_describe_picture(std::span<char*> args) {
    if (args.size() != 4 || std::string_view(args[0]) != "--store") return vision_run_usage();
    const auto task = parse_task(args[3]);
    if (!task) return vision_run_usage();
    const std::filesystem::path store = args[1];
    const vision::ModelSource* source = vision::find_model_source("florence_2_base");
    if (!source || !vision::is_model_installed(store, *source))
        return vision_run_fail("model not installed: florence_2_base");
    std::string error;
    const auto picture = read_picture(args[2], error);
    if (!picture) return vision_run_fail(error);
    // The model takes bytes. The display values are already clamped to 0..255, so rounding to the
    // nearest whole number always fits: 127.6 becomes 128, where a bare cast would give 127.
    std::vector<std::uint8_t> bytes(picture->display.size());
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(std::lround(picture->display[i]));
    auto runner = vision::load_florence_model(store, *source);
    if (!runner) return vision_run_fail(runner.error().text());
    // Nothing sets this flag, so it stays false for the whole call.
    const std::atomic<bool> go{false};
    // The single task is passed as a span of one element, and its answer is read from the front of
    // the list.
    auto answers = vision::florence_run_tasks(*runner, bytes, picture->width, picture->height,
                                              std::span(&*task, 1), go);
    if (!answers) return vision_run_fail(answers.error().text());
    const vision::FlorenceAnswer& a = answers->front();
    nlohmann::ordered_json regions = nlohmann::ordered_json::array();
    for (const vision::FlorenceRegion& r : a.regions)
        regions.push_back(
            {{"label", r.label}, {"x0", r.x0}, {"y0", r.y0}, {"x1", r.x1}, {"y1", r.y1}});
    const nlohmann::ordered_json out = {
        {"text", a.text}, {"regions", regions}, {"truncated", a.truncated}};
    // Compact output with non-ASCII text left as it is. The replace handler puts a replacement
    // character where the text is not valid UTF-8; the default handler would throw instead.
    std::puts(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return 0;
}

int run_tokenize(std::span<char*> args) {
    if (args.size() != 2) return vision_run_usage();
    auto text = vision::read_tokenizer_text(args[0]);
    if (!text) return vision_run_fail(text.error().text());
    auto tokenizer = vision::load_bpe_tokenizer(*text);
    if (!tokenizer) return vision_run_fail(tokenizer.error().text());
    // Printing the ids next to the text decoded from them shows whether a prompt survives the
    // round trip.
    const std::vector<std::uint32_t> ids = vision::encode_with_specials(*tokenizer, args[1]);
    const nlohmann::ordered_json out = {{"ids", ids},
                                        {"text", vision::decode_ids(*tokenizer, ids)}};
    std::puts(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return 0;
}

}  // namespace

// Answers the exit status when the arguments are one of these commands, else nothing.
std::optional<int> run_vision_runner(std::span<char*> args) {
    if (args.empty()) return std::nullopt;
    const std::string_view what = args[0];
    if (what == "tokenize") return run_tokenize(args.subspan(1));
    // Without "--store" right after it, "describe" is left to run_vision, which takes the next
    // word as a model file.
    if (what == "describe" && args.size() >= 2 && std::string_view(args[1]) == "--store")
        return run_describe_picture(args.subspan(1));
    if (what == "run" && args.size() >= 2 && kDefaultModels.contains(args[1])) {
        const auto parsed = parse_run(args.subspan(1));
        // Once the family name has matched, the command belongs here: a malformed rest gives this
        // file's usage text and does not fall back to run_vision.
        if (!parsed) return vision_run_usage();
        return run_family(*parsed);
    }
    return std::nullopt;
}

}  // namespace tervix::dev
