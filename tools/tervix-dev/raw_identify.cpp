// tervix-dev raw identify FILE: the decoded-frame description the decoder dispatch gives for a
// RAW file, as JSON (the reader chosen, format, identity, sizes, active area, CFA, levels,
// neutral, colour matrices, illuminants, pieces, orientation, and where the area, pattern and
// levels came from), then what the develop's preparation settles from it (window, white level,
// black levels, balance) or, beside the frame it read, the preparation's refusal; or the reader's
// refusal the user would read.
// Exit status 0 when the file decoded and prepared, 1 when it was refused or could not be read.
#include <cstdio>
#include <optional>
#include <span>

#include "engine/memory.h"
#include "json.h"
#include "mapped_input.h"
#include "raw/raw_error.h"
#include "rawdec/develop.h"
#include "rawdec/dispatch.h"

namespace tervix::dev {
// This file's helpers: their using-directive reaches no other file compiled in its batch.
namespace raw_identify_helpers {
namespace {

using Json = nlohmann::ordered_json;
using namespace tervix::rawdec;

template <class T>
Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

template <class T, std::size_t N>
Json optional_list_json(const std::array<std::optional<T>, N>& values) {
    Json out = Json::array();
    for (const auto& v : values) out.push_back(optional_json(v));
    return out;
}

Json frame_json(const RawFrame& f, RawReader reader) {
    Json pieces = Json::array();
    for (const RawPiece& p : f.pieces) pieces.push_back({p.offset, p.length});
    return {
        {"reader", raw_reader_name(reader)},
        {"format", raw_format_name(f.format)},
        {"make", f.make},
        {"model", f.model},
        {"unique_camera_model", f.unique_camera_model},
        {"dng_version", f.dng_version},
        {"width", f.width},
        {"height", f.height},
        {"active_area", f.active_area},
        {"default_crop", optional_json(f.default_crop)},
        {"default_scale", f.default_scale},
        {"cfa", {{"rows", f.cfa_rows}, {"cols", f.cfa_cols}, {"pattern", f.cfa_pattern}}},
        {"cfa_layout", f.cfa_layout},
        {"black_levels", f.black_levels},
        {"black_repeat", {f.black_rows, f.black_cols}},
        {"black_deltas_h", f.black_deltas_h},
        {"black_deltas_v", f.black_deltas_v},
        {"white_levels", f.white_levels},
        {"linearization_entries", f.linearization ? Json(f.linearization->size()) : Json(nullptr)},
        {"as_shot_neutral", optional_json(f.as_shot_neutral)},
        {"as_shot_white_xy", optional_json(f.as_shot_white_xy)},
        {"color_matrices", optional_list_json(f.color_matrices)},
        {"camera_calibrations", optional_list_json(f.camera_calibrations)},
        {"forward_matrices", optional_list_json(f.forward_matrices)},
        {"analog_balance", optional_json(f.analog_balance)},
        {"illuminants", f.illuminants},
        {"baseline_exposure", f.baseline_exposure},
        {"has_profile_maps", f.has_profile_maps},
        {"opcode_list_bytes",
         {f.opcode_list1.size(), f.opcode_list2.size(), f.opcode_list3.size()}},
        {"photometric", f.photometric},
        {"compression", f.compression},
        {"predictor", f.predictor},
        {"sample_format", f.sample_format},
        {"bits_per_sample", f.bits_per_sample},
        {"samples_per_pixel", f.samples_per_pixel},
        {"piece_width", f.piece_width},
        {"piece_height", f.piece_height},
        {"pieces", std::move(pieces)},
        {"orientation", f.orientation},
        // The camera's own rendering, for a frame that states no balance: its JPEG and area.
        {"rendering", f.rendering
                          ? Json{{"jpeg", {f.rendering->jpeg.offset, f.rendering->jpeg.length}},
                                 {"area", f.rendering->area}}
                          : Json(nullptr)},
        // Where the area, pattern and levels came from: the file, the camera tables, or a rule of
        // the reader.
        {"sources",
         {{"active_area", value_source_name(f.sources.area)},
          {"cfa", value_source_name(f.sources.cfa)},
          {"white_level", value_source_name(f.sources.white)},
          {"black_levels", value_source_name(f.sources.black)}}},
    };
}

// What the develop's preparation settled: the window, levels and balance it develops with.
Json prepared_json(const PreparedRaw& p) {
    return {{"window", {p.crop_top, p.crop_left, p.crop_width, p.crop_height}},
            {"white_level", p.white_level},
            {"black_table", p.black_table},
            {"black_repeat", {p.black_pattern_rows, p.black_pattern_cols}},
            {"wb_multipliers", p.wb_multipliers},
            {"flip", p.flip}};
}

}  // namespace
}  // namespace raw_identify_helpers

int run_raw_identify(const char* path) {
    using namespace raw_identify_helpers;
    const MappedInput input(path);
    if (!input.ok()) {
        std::fprintf(stderr, "tervix-dev: cannot read %s\n", path);
        return 1;
    }
    const std::span<const std::uint8_t> bytes = input.bytes();
    Json out;
    bool prepared_ok = false;
    try {
        const auto frame = decode_raw_file(bytes);
        if (!frame) {
            out = Json{{"refusal", raw::RawError::from_rawdec(frame.error()).message()}};
        } else {
            out = frame_json(*frame, choose_raw_reader(bytes));
            // The frame read stays in view when the preparation refuses it.
            const auto prepared = prepare_develop(bytes, kDefaultDevelopOptions);
            prepared_ok = prepared.has_value();
            if (prepared) {
                out["prepared"] = prepared_json(*prepared);
            } else {
                out["prepare_refusal"] = raw::RawError::from_rawdec(prepared.error()).message();
            }
        }
    } catch (const engine::MemoryError& error) {
        out["refusal"] = error.message();
    }
    std::puts(out.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
    return prepared_ok ? 0 : 1;
}

}  // namespace tervix::dev
