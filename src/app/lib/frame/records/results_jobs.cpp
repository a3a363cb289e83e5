/*
 * Writes the answer records of the image jobs and builds the outcome record of the full-resolution
 * matte. Each record type has a key table that fixes its keys and their order, and write_result
 * passes the record to the JSON writer, which follows that table. The kind table at the end makes
 * the same records reachable by name: write_described reads a description through the key table,
 * then calls the matching write_result. Because the tables deduce their return type, they must be
 * defined before the writers and kinds that use them.
 */
#include "app/lib/frame/records/results_jobs.h"

#include "app/lib/frame/records/record_io.h"
#include "app/lib/frame/records/record_kinds.h"

namespace tervix::app {

// ---- key tables, in writing order ----

constexpr auto json_fields(std::type_identity<LayerBakeResult>) {
    using R = LayerBakeResult;
    // The order of this list, not the order of the struct's members, decides the order of keys in
    // the answer. Moving an entry therefore changes the bytes written, even though the values stay
    // the same.
    return std::tuple{json::field("path", &R::path),     json::field("box", &R::box),
                      json::field("aspect", &R::aspect), json::field("width", &R::width),
                      json::field("height", &R::height), json::field("bytes", &R::bytes)};
}

constexpr auto json_fields(std::type_identity<FullMatteStatus>) {
    using R = FullMatteStatus;
    // One table covers the outcomes from both builders below. Neither builder sets all six
    // members, so the rest go out with the values the struct starts with.
    return std::tuple{json::field("status", &R::status), json::field("message", &R::message),
                      json::field("tiles", &R::tiles),   json::field("ms", &R::ms),
                      json::field("width", &R::width),   json::field("height", &R::height)};
}

constexpr auto json_fields(std::type_identity<ColorSample>) {
    using R = ColorSample;
    // luma and luma_linear are separate members under separate keys; neither is worked out from
    // the other here.
    return std::tuple{json::field("luma", &R::luma),
                      json::field("hue", &R::hue),
                      json::field("sat", &R::sat),
                      json::field("r", &R::r),
                      json::field("g", &R::g),
                      json::field("b", &R::b),
                      json::field("luma_linear", &R::luma_linear),
                      json::field("source", &R::source)};
}

constexpr auto json_fields(std::type_identity<CurveLookup>) {
    return std::tuple{json::field("value", &CurveLookup::value),
                      json::field("chroma", &CurveLookup::chroma)};
}

constexpr auto json_fields(std::type_identity<ZonePlacement>) {
    using R = ZonePlacement;
    return std::tuple{json::field("exposure", &R::exposure), json::field("contrast", &R::contrast),
                      json::field("development", &R::development),
                      json::field("landed", &R::landed)};
}

constexpr auto json_fields(std::type_identity<GamutReport>) {
    using R = GamutReport;
    // The source and clip figures are interleaved with the node keys rather than grouped. Keep
    // that sequence when adding a key, since regrouping would alter the answer's bytes.
    return std::tuple{json::field("fraction", &R::fraction),
                      json::field("clip_fraction", &R::clip_fraction),
                      json::field("source_fraction", &R::source_fraction),
                      json::field("first_node", &R::first_node),
                      json::field("source_clip_fraction", &R::source_clip_fraction),
                      json::field("first_clip_node", &R::first_clip_node)};
}

constexpr auto json_fields(std::type_identity<NoiseEstimate>) {
    return std::tuple{json::field("luma_sigma", &NoiseEstimate::luma_sigma),
                      json::field("chroma_sigma", &NoiseEstimate::chroma_sigma)};
}

constexpr auto json_fields(std::type_identity<LutInfo>) {
    return std::tuple{json::field("title", &LutInfo::title), json::field("size", &LutInfo::size)};
}

constexpr auto json_fields(std::type_identity<LayerProbe>) {
    return std::tuple{json::field("width", &LayerProbe::width),
                      json::field("height", &LayerProbe::height),
                      json::field("missing", &LayerProbe::missing)};
}

constexpr auto json_fields(std::type_identity<ModelRunResult>) {
    return std::tuple{json::field("version", &ModelRunResult::version),
                      json::field("work", &ModelRunResult::work)};
}

constexpr auto json_fields(std::type_identity<DenoiseMapPlan>) {
    using R = DenoiseMapPlan;
    // Starts with the same two keys as ModelRunResult but shares nothing with its table, so a key
    // renamed in one has to be renamed in the other by hand if they are to stay alike.
    return std::tuple{json::field("version", &R::version), json::field("work", &R::work),
                      json::field("tiles", &R::tiles), json::field("width", &R::width),
                      json::field("height", &R::height)};
}

constexpr auto json_fields(std::type_identity<DenoiseFullStatus>) {
    using R = DenoiseFullStatus;
    return std::tuple{json::field("full", &R::full), json::field("version", &R::version),
                      json::field("width", &R::width), json::field("height", &R::height)};
}

constexpr auto json_fields(std::type_identity<PanoInfo>) {
    using R = PanoInfo;
    return std::tuple{json::field("surface", &R::surface),
                      json::field("gain_compensation", &R::gain_compensation),
                      json::field("straighten", &R::straighten),
                      json::field("bands", &R::bands),
                      json::field("members", &R::members),
                      json::field("missing", &R::missing),
                      json::field("lens_correction", &R::lens_correction),
                      json::field("lens_profile", &R::lens_profile),
                      json::field("lens_frames", &R::lens_frames),
                      json::field("auto_crop", &R::auto_crop)};
}

constexpr auto json_fields(std::type_identity<StackInfo>) {
    using R = StackInfo;
    return std::tuple{json::field("mode", &R::mode), json::field("align", &R::align),
                      json::field("members", &R::members), json::field("missing", &R::missing),
                      json::field("rendered", &R::rendered)};
}

constexpr auto json_fields(std::type_identity<MatteLayer>) {
    // MatteLayer has a key table but no write_result and no kind below, so it serves as a value
    // inside another record and cannot be asked for by name.
    return std::tuple{json::field("layer", &MatteLayer::layer),
                      json::field("names", &MatteLayer::names)};
}

constexpr auto json_fields(std::type_identity<FilePasses>) {
    using R = FilePasses;
    // `layers` and `layered` are two different keys that differ by a few letters; check which one
    // is meant before editing either.
    return std::tuple{json::field("depth", &R::depth),       json::field("mattes", &R::mattes),
                      json::field("channels", &R::channels), json::field("normals", &R::normals),
                      json::field("camera", &R::camera),     json::field("pages", &R::pages),
                      json::field("layers", &R::layers),     json::field("layered", &R::layered)};
}

constexpr auto json_fields(std::type_identity<LensProfileMatch>) {
    using R = LensProfileMatch;
    return std::tuple{json::field("name", &R::name),
                      json::field("maker", &R::maker),
                      json::field("matched", &R::matched),
                      json::field("calibrated", &R::calibrated),
                      json::field("model", &R::model),
                      json::field("a", &R::a),
                      json::field("b", &R::b),
                      json::field("c", &R::c),
                      json::field("scale", &R::scale),
                      json::field("focal", &R::focal),
                      json::field("tca", &R::tca),
                      json::field("vig", &R::vig),
                      json::field("file_warp", &R::file_warp)};
}

// ---- the full-resolution matte's outcomes ----

FullMatteStatus full_matte_done(std::uint64_t tiles, std::uint64_t ms, std::uint64_t width,
                                std::uint64_t height) {
    // Leaves `message` untouched, which sets a finished run apart from AlreadyFull, also "done"
    // but with a message. All four parameters have the same type, so swapped arguments compile
    // unnoticed: full_matte_done(12, 840, 6000, 4000) means 12 tiles, 840 ms, width 6000 and
    // height 4000.
    FullMatteStatus record;
    record.status = "done";
    record.tiles = tiles;
    record.ms = ms;
    record.width = width;
    record.height = height;
    return record;
}

// Covers the outcomes that carry no measurements: only status and message are set, while tiles,
// ms, width and height keep their initial values.
FullMatteStatus full_matte_status(FullMatteOutcome outcome) {
    FullMatteStatus record;
    // There is no default case, so an outcome added to the enum without a case here would come
    // back with the struct's initial status.
    switch (outcome) {
        case FullMatteOutcome::AlreadyFull:
            record.status = "done";
            record.message = "already at full resolution";
            break;
        case FullMatteOutcome::ModelMissing:
            // "kept" and "canceled" both leave the preview-resolution matte in place. The status
            // word tells a missing model from a canceled run without parsing the message.
            record.status = "kept";
            record.message =
                "The full-resolution matte needs the matting model, which is not installed, so "
                "the preview-resolution matte stays";
            break;
        case FullMatteOutcome::StrokePending:
            record.status = "wait";
            record.message = "a brush stroke is still being read";
            break;
        case FullMatteOutcome::Canceled:
            record.status = "canceled";
            record.message =
                "The full-resolution matte was canceled; the preview-resolution matte stays";
            break;
        case FullMatteOutcome::Nothing:
            // The one outcome without a message; the status alone says there was nothing to do.
            record.status = "none";
            break;
    }
    return record;
}

// ---- writers ----

std::string write_result(const LayerBakeResult& record) {
    // The overloads differ only in record type, which selects the key table at compile time.
    // write_described ends in these same functions, so a described record and one filled by the
    // program are laid out alike.
    return json::write_json_text(record);
}
std::string write_result(const FullMatteStatus& record) {
    return json::write_json_text(record);
}
std::string write_result(const ColorSample& record) {
    return json::write_json_text(record);
}
std::string write_result(const CurveLookup& record) {
    return json::write_json_text(record);
}
std::string write_result(const ZonePlacement& record) {
    return json::write_json_text(record);
}
std::string write_result(const GamutReport& record) {
    return json::write_json_text(record);
}
std::string write_result(const NoiseEstimate& record) {
    return json::write_json_text(record);
}
std::string write_result(const LutInfo& record) {
    return json::write_json_text(record);
}
std::string write_result(const LayerProbe& record) {
    return json::write_json_text(record);
}
std::string write_result(const ModelRunResult& record) {
    return json::write_json_text(record);
}
std::string write_result(const DenoiseMapPlan& record) {
    return json::write_json_text(record);
}
std::string write_result(const DenoiseFullStatus& record) {
    return json::write_json_text(record);
}
std::string write_result(const PanoInfo& record) {
    return json::write_json_text(record);
}
std::string write_result(const StackInfo& record) {
    return json::write_json_text(record);
}
std::string write_result(const FilePasses& record) {
    return json::write_json_text(record);
}
std::string write_result(const LensProfileMatch& record) {
    return json::write_json_text(record);
}

namespace {

// A new record needs a key table, a write_result overload and a row here to be reachable by name.
// A described full-matte-status bypasses both builders above: its status and message come straight
// from the description, so pairs that the builders never produce can be written too.
constexpr RecordKind kJobKinds[] = {
    {"layer-bake-result", &records::write_described<LayerBakeResult>},
    {"full-matte-status", &records::write_described<FullMatteStatus>},
    {"color-sample", &records::write_described<ColorSample>},
    {"curve-lookup", &records::write_described<CurveLookup>},
    {"zone-placement", &records::write_described<ZonePlacement>},
    {"gamut-report", &records::write_described<GamutReport>},
    {"noise-estimate", &records::write_described<NoiseEstimate>},
    {"lut-info", &records::write_described<LutInfo>},
    {"layer-probe", &records::write_described<LayerProbe>},
    {"model-run-result", &records::write_described<ModelRunResult>},
    {"denoise-map-plan", &records::write_described<DenoiseMapPlan>},
    {"denoise-full-status", &records::write_described<DenoiseFullStatus>},
    {"pano-info", &records::write_described<PanoInfo>},
    {"stack-info", &records::write_described<StackInfo>},
    {"file-passes", &records::write_described<FilePasses>},
    {"lens-profile-match", &records::write_described<LensProfileMatch>},
};

}  // namespace

// Hands out a view of the static table without copying it; answer_record_kinds places these rows
// after the library ones.
std::span<const RecordKind> jobs_record_kinds() {
    return kJobKinds;
}

}  // namespace tervix::app
