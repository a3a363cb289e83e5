// tervix-dev chart: the colour charts from a shell.
//   chart list                 the built-in chart definitions
//   chart palette              the palette of reference colours
//   chart sample IN CHART --quad X0,Y0,X1,Y1,X2,Y2,X3,Y3 [--sample N] [--nudge I=X,Y]...
//   chart fit IN CHART --quad ... [--sample N] [--nudge I=X,Y]... [--wb-in-matrix]
//   chart wb KELVIN TINT       the white balance's channel gains of a temperature and tint
//   chart neutral R G B        the temperature and tint that make a linear colour grey
// IN is decoded with the default decode options into linear light; CHART is a built-in chart's
// name or the path of a chart file. The quad's corners are normalised image coordinates, in the
// order chart (0, 0), (1, 0), (1, 1), (0, 1). Prints one JSON document; a failure's text goes to
// stderr with exit status 1, a bad command line exits 2.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "engine/charts.h"
#include "engine/downscale.h"
#include "io/image_decode.h"
#include "json.h"

namespace tervix::dev {

namespace {

using Json = nlohmann::ordered_json;

// The calibration samples a reduced render of the photograph, not its full-size pixels: at full
// size the pixel noise of a raw photograph alone fails the patches' uniformity test.
constexpr std::uint64_t kPreviewLongSide = 512;

// A chart file larger than this is refused before it is read.
constexpr std::uintmax_t kMaxChartFileBytes = 1u << 20;

// Returns the exit status as well as printing, so a caller can end with `return chart_usage()`.
// Usage goes to stderr, which leaves stdout holding nothing but JSON.
int chart_usage() {
    std::fputs(
        "usage: tervix-dev chart list | palette | sample IN CHART --quad X0,Y0,...,X3,Y3 "
        "[--sample N] [--nudge I=X,Y]... | fit IN CHART --quad ... [--sample N] "
        "[--nudge I=X,Y]... [--wb-in-matrix] | wb KELVIN TINT | neutral R G B\n",
        stderr);
    return 2;
}

int chart_fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

// Accepts the text only when the whole of it is one finite number. from_chars stops at the first
// character it can't use, so "12x" parses as 12 and is turned down by the end check. It also reads
// "inf" and "nan", which isfinite rejects. Empty text, leading blanks and a leading "+" give
// nullopt too.
std::optional<double> chart_number(std::string_view text) {
    double v = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Comma-separated finite numbers, exactly `count` of them.
std::optional<std::vector<double>> numbers_of(std::string_view text, std::size_t count) {
    std::vector<double> out;
    while (out.size() < count) {
        const std::size_t comma = text.find(',');
        // Without a comma left, `comma` is npos and substr takes the rest of the text, so the last
        // number needs no case of its own. An empty field, as in "1,,2", is not a number and fails
        // the list.
        const auto v = chart_number(text.substr(0, comma));
        if (!v) return std::nullopt;
        out.push_back(*v);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (out.size() != count || text.find(',') != std::string_view::npos) return std::nullopt;
    return out;
}

// The parsed command line of both `sample` and `fit`. The quad has no usable default, which is why
// the parser tracks whether it was given.
struct SampleArgs {
    std::filesystem::path input;
    std::string chart;
    engine::ChartQuad quad{};
    engine::PatchNudges nudges;
    double sample = 40.0;
    bool wb_in_matrix = false;
    // Longest side, in pixels, of the picture that gets sampled; 0 keeps the decoded size.
    std::uint64_t long_side = kPreviewLongSide;
};

// Reads IN and CHART by position, then the options in any order; a repeated option overwrites the
// earlier value. nullopt stands for any bad command line, and the caller answers it with the usage
// text. Nothing is opened here, so a wrong path shows up later as a failure with status 1.
std::optional<SampleArgs> parse_sample_args(std::span<char*> args, bool fit) {
    if (args.size() < 2) return std::nullopt;
    // Positional initialisation: the values must follow the field order of SampleArgs, and the
    // defaults here are the ones that take effect, so a changed default has to be changed in both
    // places.
    SampleArgs out{args[0], args[1], {}, {}, 40.0, false, kPreviewLongSide};
    bool have_quad = false;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string_view a = args[i];
        // An option that needs a value but comes last matches no branch below and ends in the
        // final else, as an unknown option does.
        const bool has_value = i + 1 < args.size();
        if (a == "--quad" && has_value) {
            const auto v = numbers_of(args[++i], 8);
            if (!v) return std::nullopt;
            // Pairs up the flat list: corner k takes numbers 2k and 2k + 1, so k = 1 takes the
            // third and fourth numbers, X1 and Y1.
            for (int k = 0; k < 4; ++k) out.quad[k] = {(*v)[2 * k], (*v)[2 * k + 1]};
            have_quad = true;
        } else if (a == "--sample" && has_value) {
            const auto v = chart_number(args[++i]);
            if (!v) return std::nullopt;
            out.sample = *v;
        } else if (a == "--nudge" && has_value) {
            const std::string_view text = args[++i];
            const std::size_t eq = text.find('=');
            if (eq == std::string_view::npos) return std::nullopt;
            std::uint64_t index = 0;
            // Parses just the part before "=". For "3=0.5,0.25", eq is 1, the index is 3 and the
            // pair is (0.5, 0.25). The type is unsigned, so "-1=..." fails, as does an empty
            // index.
            const auto [end, ec] = std::from_chars(text.data(), text.data() + eq, index);
            if (ec != std::errc() || end != text.data() + eq) return std::nullopt;
            const auto v = numbers_of(text.substr(eq + 1), 2);
            if (!v) return std::nullopt;
            out.nudges[index] = {(*v)[0], (*v)[1]};
        } else if (a == "--long-side" && has_value) {
            const auto v = chart_number(args[++i]);
            // The range is checked before the cast because converting a double that the integer
            // type can't hold is undefined behaviour. Fractions are refused rather than rounded.
            if (!v || *v < 0.0 || *v > 1e9 || *v != std::floor(*v)) return std::nullopt;
            out.long_side = static_cast<std::uint64_t>(*v);
        } else if (a == "--wb-in-matrix" && fit) {
            out.wb_in_matrix = true;
        } else {
            return std::nullopt;
        }
    }
    if (!have_quad) return std::nullopt;
    return out;
}

// Built-in names win over files, so a chart file that shares a built-in's name must be given with
// a path, such as "./name". The error is text ready for chart_fail.
std::expected<engine::ChartSpec, std::string> chart_named(const std::string& name) {
    if (auto builtin = engine::builtin_chart(name)) return std::move(*builtin);
    std::error_code ec;
    const auto size = std::filesystem::file_size(name, ec);
    if (ec) return std::unexpected("no chart named " + name);
    // The size is tested before read_file, so an oversized file is never loaded. Exactly 1048576
    // bytes still passes.
    if (size > kMaxChartFileBytes) return std::unexpected("chart file " + name + " is too large");
    const auto text = base::read_file(name);
    if (!text) return std::unexpected("cannot read chart file " + name);
    return engine::read_chart_file(*text);
}

// Takes the first three elements of anything indexable, so colours of different types share one
// JSON form.
Json triple(const auto& v) {
    return Json::array({v[0], v[1], v[2]});
}

Json chart_json(const engine::Chart& chart) {
    Json patches = Json::array();
    for (const engine::ChartPatch& p : chart.patches)
        patches.push_back({{"name", p.name}, {"rgb", triple(p.rgb)}, {"target", p.target}});
    return {{"id", chart.id},
            {"name", chart.name},
            {"rows", chart.rows},
            {"cols", chart.cols},
            {"neutrals", chart.neutrals},
            {"skin", chart.skin},
            {"patches", std::move(patches)}};
}

// Samples and patches are matched by position, so `samples` must not be longer than chart.patches.
Json samples_json(const engine::ChartSpec& chart, std::span<const engine::PatchSample> samples) {
    Json out = Json::array();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        Json entry{{"index", i}, {"name", chart.patches[i].name}};
        if (const auto& s = samples[i]) {
            entry["mean"] = triple(s->mean);
            entry["max"] = triple(s->max);
            entry["luma_spread"] = s->luma_spread;
            entry["pixels"] = s->pixels;
        } else {
            // A patch without a sample keeps its entry, so positions in the array still equal
            // patch indexes. The "sampled" key appears only here; a reader tells the cases apart
            // by it or by the missing "mean".
            entry["sampled"] = false;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

// `samples` must be the ones `fit` was computed from, since the residuals are worked out again
// from all three arguments. A residual without a difference or a flag gets null, so the keys are
// the same in each record.
Json fit_json(const engine::ChartSpec& chart, std::span<const engine::PatchSample> samples,
              const engine::ChartFit& fit) {
    Json residuals = Json::array();
    for (const engine::ResidualRecord& r : engine::residual_records(chart, samples, fit)) {
        residuals.push_back({{"index", r.index},
                             {"name", r.name},
                             {"before", triple(r.before)},
                             {"after", triple(r.after)},
                             {"de", r.de ? Json(*r.de) : Json(nullptr)},
                             {"flag", r.flag ? Json(*r.flag) : Json(nullptr)}});
    }
    return {{"temperature", fit.temperature},
            {"tint", fit.tint},
            {"exposure", fit.exposure},
            {"matrix", fit.matrix},
            {"matrix_is_identity", fit.matrix_is_identity},
            {"wb_in_matrix", fit.wb_in_matrix},
            {"residuals", std::move(residuals)},
            {"mean_de", fit.mean_de},
            {"illuminant", fit.illuminant},
            {"flagged", fit.flagged},
            {"fitted", fit.fitted},
            {"note", fit.note}};
}

// Shared path of both verbs; `fit` adds its result to the output of `sample`. The chart is
// resolved before the picture is decoded, so a mistyped chart name fails without the cost of a
// decode.
int run_sample_or_fit(std::span<char*> args, bool fit) {
    const auto parsed = parse_sample_args(args, fit);
    if (!parsed) return chart_usage();
    const auto chart = chart_named(parsed->chart);
    if (!chart) return chart_fail(chart.error());
    auto decoded = io::decode_image(parsed->input, io::ImageDecodeOptions{});
    if (!decoded) return chart_fail(decoded.error().fmt());
    auto picture = std::make_optional(std::move(*decoded));
    // Only ever shrinks: with the default of 512, a 6000 x 4000 picture is reduced and a 400 x 300
    // one is left alone. The quad needs no change because its corners are normalised.
    if (parsed->long_side > 0 && std::max(picture->width, picture->height) > parsed->long_side)
        picture = engine::fit_to_long_side(*picture, parsed->long_side);
    const auto samples =
        engine::sample_chart(*chart, *picture, parsed->quad, parsed->nudges, parsed->sample);
    if (!samples) return chart_fail(samples.error());
    // Width and height are those of the picture after any reduction, the one the "pixels" counts
    // refer to, not those of the file.
    Json out{{"chart", chart->id}, {"width", picture->width}, {"height", picture->height}};
    out["samples"] = samples_json(*chart, *samples);
    if (fit) {
        const auto result = engine::fit_white_balance(*chart, *samples, parsed->wb_in_matrix);
        // Printing waits until the end, so a failed fit writes no JSON at all, not even the
        // samples already taken.
        if (!result) return chart_fail(result.error());
        out["fit"] = fit_json(*chart, *samples, *result);
    }
    std::puts(out.dump().c_str());
    return 0;
}

}  // namespace

// args[0] is the verb. The argument count is part of each match for the first four verbs, so
// `list` with an extra word reaches the usage text at the end.
int run_chart(std::span<char*> args) {
    if (args.empty()) return chart_usage();
    const std::string_view verb = args[0];
    if (verb == "list" && args.size() == 1) {
        Json charts = Json::array();
        for (const engine::Chart& c : engine::list_builtin_charts())
            charts.push_back(chart_json(c));
        std::puts(Json{{"charts", std::move(charts)}}.dump().c_str());
        return 0;
    }
    if (verb == "palette" && args.size() == 1) {
        Json entries = Json::array();
        for (const engine::PaletteEntry& e : engine::build_chart_palette()) {
            entries.push_back({{"key", e.key},
                               {"name", e.name},
                               {"lab", triple(e.lab)},
                               {"rgb", triple(e.rgb)},
                               {"neutral", e.neutral},
                               {"chart", e.chart}});
        }
        std::puts(Json{{"palette", std::move(entries)}}.dump().c_str());
        return 0;
    }
    if (verb == "wb" && args.size() == 3) {
        const auto kelvin = chart_number(args[1]);
        const auto tint = chart_number(args[2]);
        if (!kelvin || !tint) return chart_usage();
        const auto g = engine::wb_gains(*kelvin, *tint);
        std::puts(Json{{"gains", {g[0], g[1], g[2]}}}.dump().c_str());
        return 0;
    }
    if (verb == "neutral" && args.size() == 4) {
        const auto r = chart_number(args[1]);
        const auto g = chart_number(args[2]);
        const auto b = chart_number(args[3]);
        // Each channel must exceed 1e-6, since a channel at or near zero can't be scaled to match
        // the others. `neutral 0 0.5 0.5` is therefore a usage error with status 2.
        if (!r || !g || !b || !(*r > 1e-6 && *g > 1e-6 && *b > 1e-6)) return chart_usage();
        const engine::WbSetting wb = engine::wb_neutralising(*r, *g, *b);
        std::puts(Json{{"temperature", wb.temperature}, {"tint", wb.tint}}.dump().c_str());
        return 0;
    }
    // Drops the verb, so the parser finds IN at index 0 and CHART at index 1.
    if (verb == "sample") return run_sample_or_fit(args.subspan(1), false);
    if (verb == "fit") return run_sample_or_fit(args.subspan(1), true);
    return chart_usage();
}

}  // namespace tervix::dev
