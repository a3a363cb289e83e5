/*
 * Finds or computes the raster for a graph's vision-model nodes and adds the result to the inputs
 * of a render that runs without a window. ensure_smart_masks does the central work: it looks in
 * the store first, then runs a subject-matting or a promptable segmentation model on a shrunken
 * copy of the photograph and stores the result. Models are reached through the MatteRunner and
 * SegmentRunner interfaces, and one call opens and encodes them lazily and shares them between
 * nodes. The unattended functions wrap that pass and merge its rasters with file layers, catalog
 * images and full-size mattes. The reserve functions book memory, and the reservation they return
 * has to be kept for as long as the model works.
 */
#include "app/lib/vision/smart_masks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <system_error>
#include <unordered_set>

#include "app/lib/preview/catalog_nodes.h"
#include "app/lib/preview/depth_inputs.h"
#include "app/lib/preview/file_layers.h"
#include "app/lib/preview/full_matte_input.h"
#include "app/lib/preview/raster_keys.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/preview/vision_inputs.h"
#include "app/lib/vision/model_status.h"
#include "base/fs.h"
#include "engine/downscale.h"
#include "engine/field_kernels.h"
#include "engine/memory.h"
#include "engine/parallel.h"
#include "io/decode.h"
#include "io/encode/png_encode.h"
#include "vision/depth.h"
#include "vision/matting.h"
#include "vision/normals.h"
#include "vision/segment.h"
#include "vision/store.h"

namespace tervix::app {

namespace fs = std::filesystem;

constexpr std::string_view kSubjectBirefnetLite = "birefnet_lite";
constexpr std::string_view kSubjectBirefnetDynamic = "birefnet_dynamic";

namespace {

// The model's part and the working buffers' together under `label`.
std::expected<engine::MemoryScopeExit, std::string> reserve_model_work(
    std::uint64_t model, const std::expected<std::uint64_t, engine::MemoryError>& buffers,
    std::string_view label) {
    // The buffer size arrives as an expected value, so a size that could not be computed is
    // reported here and the callers need no check of their own.
    if (!buffers) return std::unexpected(buffers.error().message());
    constexpr auto kSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Tests the sum without computing it, since the addition could pass the signed 64-bit limit.
    // With a limit of M, a model part of M-10 and buffers of 11 are refused because 11 > 10, while
    // buffers of 10 pass. The first test must come first: it keeps kSigned - model from wrapping
    // around.
    if (model > kSigned || *buffers > kSigned - model)
        return std::unexpected(engine::MemoryError::too_large("working buffers").message());
    auto reserved = engine::reserve_memory_scoped(model + *buffers, label);
    if (!reserved) return std::unexpected(reserved.error().message());
    return std::move(*reserved);
}

}  // namespace

std::expected<engine::MemoryScopeExit, std::string> reserve_matte_memory(
    const vision::ModelSource& entry, bool load, std::uint64_t width, std::uint64_t height) {
    // The model's download size stands in for its memory, and counts only when load is true. A
    // matting model that is already open costs just its buffers here.
    return reserve_model_work(load ? vision::model_download_bytes(entry) : 0,
                              engine::buffer_byte_size(width, height, 4, 4), kMatteMemoryLabel);
}

std::expected<engine::MemoryScopeExit, std::string> reserve_normals_memory(std::uint64_t width,
                                                                           std::uint64_t height) {
    return reserve_model_work(vision::normals_memory_estimate(width, height),
                              engine::buffer_byte_size(width, height, 1, 12), kNormalsMemoryLabel);
}

std::expected<engine::MemoryScopeExit, std::string> reserve_depth_memory(bool depth_anything_3,
                                                                         std::uint64_t width,
                                                                         std::uint64_t height,
                                                                         std::uint16_t size) {
    // Unwrapped here and not in reserve_model_work, because std::max below needs a plain number.
    auto refinement = engine::buffer_byte_size(width, height, 1, 216);
    if (!refinement) return std::unexpected(refinement.error().message());
    // Takes the larger of the model estimate and the refinement buffers, not their sum, so the two
    // are counted as never held together. Estimates of 900 MB and 600 MB give 900 MB, to which the
    // buffers of the next call are added.
    const std::uint64_t model = std::max(
        vision::depth_model_memory_estimate(depth_anything_3, width, height, size), *refinement);
    return reserve_model_work(model, engine::buffer_byte_size(width, height, 1, 32),
                              kDepthMapMemoryLabel);
}

// Turns linear RGBA floats into the packed RGB the models read: sRGB-encoded, in the range 0 to
// 255, with alpha dropped. Negative values become 0, and highlights above 1.0 are cut to 255.
std::vector<float> model_rgb(const engine::RgbaImage& picture) {
    std::vector<float> rgb(picture.pixel_count() * 3);
    const float* in = picture.data.data();
    engine::parallel_rows(picture.pixel_count(), 4096, [&](std::uint64_t begin, std::uint64_t end) {
        // Pixel i reads from i*4 and writes from i*3, so pixel 2 reads floats 8 to 10 and writes 6
        // to 8. No two pixels share an output float, which lets the ranges run in parallel without
        // a lock.
        for (std::uint64_t i = begin; i < end; ++i)
            for (int c = 0; c < 3; ++c) {
                // fmax answers 0 for NaN, which max(v, 0) would pass on to the model.
                const float v = std::fmax(in[i * 4 + c], 0.0f);
                rgb[i * 3 + c] = std::min(engine::srgb_encode_open(v), 1.0f) * 255.0f;
            }
    });
    return rgb;
}

namespace {

// Owns a loaded matting model behind the MatteRunner interface and turns the library's errors into
// text, so ensure_smart_masks can work with whatever runner its SmartMaskModels supplies.
class InstalledMatte : public MatteRunner {
public:
    explicit InstalledMatte(vision::MattingModel model) : model_(std::move(model)) {}
    std::expected<std::vector<float>, std::string> run(std::span<const float> rgb,
                                                       std::uint32_t width,
                                                       std::uint32_t height) override {
        auto plane = vision::run_matting_model(model_, rgb, width, height);
        if (!plane) return std::unexpected(plane.error().text());
        return std::move(plane->values);
    }

private:
    vision::MattingModel model_;
};

// Owns a segmentation model together with the embedding of the last picture encoded. encode must
// succeed before decoder is called, because the decoder is built from that embedding. A failed
// encode leaves the earlier embedding in place.
class InstalledSegment : public SegmentRunner {
public:
    explicit InstalledSegment(vision::SamModel model) : model_(std::move(model)) {}
    std::expected<void, std::string> encode(std::span<const float> rgb, std::uint32_t width,
                                            std::uint32_t height) override {
        auto embedding = vision::sam_encode_image(model_, rgb, width, height);
        if (!embedding) return std::unexpected(embedding.error().text());
        embedding_ = std::move(*embedding);
        return {};
    }
    PromptDecoder decoder() const override { return sam_prompt_decoder(model_, embedding_); }

private:
    vision::SamModel model_;
    vision::SamEmbedding embedding_;
};

engine::SharedImage matte_raster(std::span<const float> values, std::uint32_t width,
                                 std::uint32_t height) {
    engine::RgbaImage raster = engine::RgbaImage::create(width, height);
    float* out = raster.data.data();
    // The smaller of the two counts bounds the loop, so a mask whose length differs from width
    // times height is neither read nor written out of range.
    const std::size_t n = std::min<std::size_t>(values.size(), raster.pixel_count());
    for (std::size_t i = 0; i < n; ++i) {
        out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = values[i];
        out[i * 4 + 3] = 1.0f;
    }
    return std::make_shared<const engine::RgbaImage>(std::move(raster));
}

// Stores a computed raster for later renders and answers it as they will read it (its 8-bit PNG
// decoded), so that the render that computed a mask shows the picture every later render and
// export of the graph shows; the raster as computed when it cannot be encoded. Failures to store
// only cost the next render a computation.
engine::SharedImage store_matte(const fs::path& vision, std::uint64_t key,
                                engine::SharedImage raster) {
    auto png = io::encode_png8_display(*raster);
    if (!png) return raster;
    try {
        auto read = io::decode_image_bytes(*png);
        // The decoded picture replaces the computed one only when its size is unchanged. Otherwise
        // the computed raster is answered, though the PNG is still written.
        if (read && read->width == raster->width && read->height == raster->height)
            raster = std::make_shared<const engine::RgbaImage>(std::move(*read));
    } catch (const engine::MemoryError&) {
        // Kept as computed.
    }
    const fs::path path = smart_mask_path(vision, key);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return raster;
    (void)base::write_file_atomic(
        path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
    return raster;
}

// Compares only the part before the first '+', so a segmentation id followed by a refinement
// suffix still counts. Without a '+', find gives npos and substr keeps the whole text. An empty
// model is not a segmentation model.
bool is_sam_model(std::string_view model) {
    const std::string_view segment = model.substr(0, model.find('+'));
    return segment == vision::kSam2ModelId || segment == vision::kMobileSamModelId;
}

// The working picture of a pass and the model's view of it, made once on first need.
struct Working {
    // A reference, so the callable must outlive this object. It is not called until some node
    // really needs a model, which spares the decode when every raster is already stored.
    const PixelSource& pixels;
    std::vector<float> rgb;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool ready = false;

    // Answers false when the pixels fail or are null. ready is set only at the end, so a failure
    // is not remembered as a result.
    bool make() {
        if (ready) return true;
        auto full = pixels();
        if (!full || !*full) return false;
        const engine::RgbaImage& photo = **full;
        // Only larger pictures are fitted; a smaller one is used as it is and never enlarged.
        // width and height must describe rgb in both branches, since the models and the matte
        // raster are given them along with it.
        if (std::max(photo.width, photo.height) > kSmartMaskWorkingEdge) {
            const engine::RgbaImage fitted = engine::fit_to_long_side(photo, kSmartMaskWorkingEdge);
            rgb = model_rgb(fitted);
            width = static_cast<std::uint32_t>(fitted.width);
            height = static_cast<std::uint32_t>(fitted.height);
        } else {
            rgb = model_rgb(photo);
            width = static_cast<std::uint32_t>(photo.width);
            height = static_cast<std::uint32_t>(photo.height);
        }
        ready = true;
        return true;
    }
};

}  // namespace

// Binds the three model operations to the store in this directory. Each closure holds its own copy
// of the path, so the result may outlive the argument.
SmartMaskModels installed_smart_mask_models(const fs::path& vision) {
    SmartMaskModels models;
    models.installed = [vision](const vision::ModelSource& source) {
        return vision::is_model_installed(vision, source);
    };
    models.open_matte = [vision](const vision::ModelSource& source)
        -> std::expected<std::unique_ptr<MatteRunner>, std::string> {
        auto model = vision::load_matting_model(vision, source);
        if (!model) return std::unexpected(model.error().text());
        return std::make_unique<InstalledMatte>(std::move(*model));
    };
    models.open_segment = [vision](const vision::ModelSource& source)
        -> std::expected<std::unique_ptr<SegmentRunner>, std::string> {
        auto model = vision::load_sam_model(vision, source);
        if (!model) return std::unexpected(model.error().text());
        return std::make_unique<InstalledSegment>(std::move(*model));
    };
    return models;
}

// Answers rasters by node id. A node that gets none is simply absent, which is not an error.
// Problems of a single node skip to the next one, whereas a failure to get the pixels, open a
// segmentation model or encode the picture ends the pass with the rasters gathered so far.
VisionRasters ensure_smart_masks(const fs::path& vision, const UiGraphWire& graph,
                                 std::string_view image_id, const PixelSource& pixels,
                                 const std::optional<fs::path>& source,
                                 const SmartMaskModels& models) {
    VisionRasters out;
    const DepthMapSettings settings = depth_map_settings(graph);
    const std::string identity =
        source_identity(image_id, source, source_develop_options(graph)) + "|g0";
    std::optional<std::uint64_t> file_depth;
    if (source) {
        if (auto exr = exr_pass_source(*source)) file_depth = file_depth_key(exr->fingerprint);
    }
    // The identity and the depth key of an EXR source, if there is one, go into this fingerprint
    // and through it into each node's own, so both help decide which stored raster is found.
    const auto input = depth_input_fingerprint(graph, identity, file_depth);
    Working working{pixels, {}, 0, 0, false};
    // One matting model is held at a time and replaced when a node needs another, while
    // segmentation models are all kept by id until the call ends. Three click nodes on one
    // segmentation model therefore cost one opening, one encoding and three decodings.
    std::string matte_id;
    std::unique_ptr<MatteRunner> matte;
    std::unordered_map<std::string, std::unique_ptr<SegmentRunner>> segments;
    std::unordered_set<std::string> encoded;
    const auto find = [](std::string_view id) { return vision::find_model_source(id); };
    const auto installed = [&](const vision::ModelSource* entry) {
        return entry != nullptr && models.installed(*entry);
    };

    for (const UiNode& node : graph.nodes) {
        if (!node_uses_vision_model(node)) continue;
        const std::uint64_t fp = mask_node_fingerprint(image_id, node, settings, input);
        // The store is asked before anything else, so a hit needs neither pixels nor a model.
        // Inpaint fills are converted by linear_light_fill on the way out; other rasters are
        // passed on as stored.
        if (auto stored = read_stored_raster(vision, fp)) {
            out[node.id] = {node.type == kInpaintType ? linear_light_fill(**stored) : *stored, fp};
            continue;
        }
        // These kinds can only be read from the store. With no raster there, nothing in this pass
        // can compute one.
        if (node.type == kInpaintType || node.type == kBrushMaskType ||
            node.type == kSelectionMaskType) {
            continue;
        }
        const std::string model = param_text_or_default(node.params, "model", "");
        // A refined mask is also taken from the store only. Going on would cut the name at '+',
        // compute the unrefined mask and file it under the refined mask's fingerprint.
        if (model.size() >= 9 && model.ends_with(kVitmatteRefinement)) continue;
        const std::string mode = param_text_or_default(node.params, "mode", "click");
        // The extra text depends on the mode: the boxes for "text", the aim for "subject", and
        // nothing for the rest. It goes into the matte's key and to select_by_prompt.
        const std::string extra = mode == "text"      ? param_text_or_default(node.params, "boxes", "")
                                  : mode == "subject" ? param_text_or_default(node.params, "aim", "")
                                                      : std::string();
        auto prompts = read_smart_prompts(param_text_or_default(node.params, "prompts", "[]"));
        if (!prompts) continue;

        // Picks the matting model. An exact BiRefNet name is used only if installed, and the node
        // is skipped otherwise. Any other name takes the dynamic model, then the lite one. With
        // neither installed, entry stays null and the subject is segmented further down: an empty
        // model with only birefnet_lite installed is matted, and with none it goes to SAM 2.
        if (mode == "subject" && !is_sam_model(model)) {
            const vision::ModelSource* entry = nullptr;
            if (model == kSubjectBirefnetLite || model == kSubjectBirefnetDynamic) {
                entry = find(model);
                if (!installed(entry)) continue;
            } else if (installed(find(kSubjectBirefnetDynamic))) {
                entry = find(kSubjectBirefnetDynamic);
            } else if (installed(find(kSubjectBirefnetLite))) {
                entry = find(kSubjectBirefnetLite);
            }
            if (entry != nullptr) {
                // The picture is prepared before the lock is taken, so a decode does not hold up
                // other users of the vision models.
                if (!working.make()) return out;
                // Held until the end of this iteration, as is the reservation below, so opening,
                // running and storing all happen under the lock. Each continue releases both.
                std::lock_guard held(vision_model_lock());
                const bool load = !matte || matte_id != entry->id;
                auto reserved = reserve_matte_memory(*entry, load, working.width, working.height);
                if (!reserved) continue;
                if (load) {
                    auto opened = models.open_matte(*entry);
                    if (!opened) continue;
                    matte = std::move(*opened);
                    // Set only after the model has been opened and moved in. After a failed
                    // opening, matte and matte_id still describe the same earlier model.
                    matte_id = entry->id;
                }
                auto values = matte->run(working.rgb, working.width, working.height);
                if (!values) continue;
                // The key names the model that actually ran, which may not be the one in the
                // node's parameters, so fp is not used here. The same key is stored and answered,
                // which keeps raster and key together.
                const std::uint64_t key = smart_mask_key(image_id, node.id, "subject",
                                                         param_text_or_default(node.params, "prompts", "[]"), extra,
                                                         entry->id);
                out[node.id] = {
                    store_matte(vision, key, matte_raster(*values, working.width, working.height)),
                    key};
                continue;
            }
        }

        const std::string_view segment = std::string_view(model).substr(0, model.find('+'));
        // Chooses the segmentation model by the name before '+'. A BiRefNet name cannot segment,
        // so installed_sam_entry chooses for it. An empty name or the SAM 2 id gives SAM 2, and
        // every other name gives MobileSAM.
        const vision::ModelSource* entry =
            segment == kSubjectBirefnetLite || segment == kSubjectBirefnetDynamic
                ? &installed_sam_entry(vision, model)
            : segment.empty() || segment == vision::kSam2ModelId ? find(vision::kSam2ModelId)
                                                                 : find(vision::kMobileSamModelId);
        // Clicks without a point select nothing, so no model is opened. The other modes may go on
        // with an empty prompt list, since they have their aim or boxes.
        if (mode == "click" && prompts->empty()) continue;
        if (!installed(entry)) continue;
        auto& runner = segments[entry->id];
        if (!runner) {
            auto opened = models.open_segment(*entry);
            if (!opened) return out;
            runner = std::move(*opened);
        }
        // Encoding depends on the picture alone, which is the same for every node of the call, so
        // once per model is enough. The id is recorded only after success, and decoder below
        // relies on the embedding being there.
        if (!encoded.contains(entry->id)) {
            if (!working.make()) return out;
            if (!runner->encode(working.rgb, working.width, working.height)) return out;
            encoded.insert(entry->id);
        }
        const PromptDecoder decoder = runner->decoder();
        auto mask = select_by_prompt(decoder, mode, *prompts, extra);
        if (!mask) continue;
        // The raster takes the decoder's size, not one computed here. It is filed under fp, the
        // same key the look-up at the top of the loop uses, so the next pass finds it.
        out[node.id] = {store_matte(vision, fp, matte_raster(*mask, decoder.width, decoder.height)),
                        fp};
    }
    return out;
}

namespace {

// Runs the pass with the installed models and moves each image, with its key, into the table form
// the renderer takes.
engine::SourceTable smart_masks_of(const fs::path& vision, const UiGraphWire& graph,
                                   std::string_view image_id, const PixelSource& pixels,
                                   const std::optional<fs::path>& source) {
    engine::SourceTable planted;
    for (auto& [id, raster] : ensure_smart_masks(vision, graph, image_id, pixels, source,
                                                 installed_smart_mask_models(vision)))
        planted.insert_or_assign(id, engine::RegisteredSource{std::move(raster.image), raster.key});
    return planted;
}

}  // namespace

engine::SourceTable unattended_smart_masks(const fs::path& vision, const UiGraphWire& graph,
                                           std::string_view image_id,
                                           const engine::SharedImage& picture,
                                           const std::optional<fs::path>& source) {
    // Captures the picture by reference, which holds because the pass finishes before this
    // function returns. A null picture makes Working::make fail, so only stored rasters can then
    // be answered.
    const PixelSource pixels = [&picture]() -> std::expected<engine::SharedImage, std::string> {
        return picture;
    };
    return smart_masks_of(vision, graph, image_id, pixels, source);
}

// Gathers inputs in a fixed order: file layers, catalog images, smart masks, then full-size
// mattes. A failure in the first two is returned as an error, while a smart mask that cannot be
// made is just left out. Without a vision store the last two steps are skipped.
std::expected<engine::SourceTable, std::string> unattended_render_inputs(
    const UnattendedSources& sources, const UiGraphWire& graph, std::string_view image_id,
    const PixelSource& pixels, const std::optional<fs::path>& source) {
    engine::SourceTable planted;
    if (auto files = load_file_node_layers(nullptr, graph, planted); !files)
        return std::unexpected(std::move(files.error()));
    if (auto nested =
            render_catalog_image(sources.graphs, sources.lookup, graph, planted, image_id, 0);
        !nested)
        return std::unexpected(std::move(nested.error()));
    if (sources.vision) {
        // insert_or_assign lets a smart mask replace an entry planted earlier under the same node
        // id.
        for (auto& [id, entry] :
             smart_masks_of(*sources.vision, graph, image_id, pixels, source))
            planted.insert_or_assign(id, std::move(entry));
        // Selections with a full-resolution matte render with it, at full size.
        Session scratch;
        // The scratch session starts empty and is dropped after this block, so nothing from it
        // carries over to another render. The table already holds the smart masks at this point.
        plant_full_mattes_in(scratch, graph, image_id, sources.vision,
                             FullMatteSizing{kFullMatteSizingFull, {}}, planted);
    }
    return planted;
}

// Fills request.planted and then hands over to the common export preparation. request.graph must
// be set, as it is dereferenced at once; a missing source file becomes an empty path.
std::expected<void, std::string> prepare_windowless_request(const UnattendedSources& sources,
                                                            const std::optional<fs::path>& app_data,
                                                            std::string_view image_id,
                                                            const ExtensionCaps& caps,
                                                            ExportRequest& request,
                                                            const WarningSink& notes) {
    const UiGraphWire& graph = *request.graph;
    const std::string id(image_id);
    const fs::path path = request.source_file.value_or(fs::path());
    const AppHooks hooks = windowless_export_hooks(app_data, id, path.string());
    // A smart mask that must be computed reads the photograph whole; the render then uses it.
    const PixelSource pixels = [&request]() -> std::expected<engine::SharedImage, std::string> {
        // Runs only when a mask has to be computed. The decode works on the request itself, and
        // the picture is then taken from request.source, so mask and render share one image.
        if (auto whole = decode_whole_export_source(request); !whole) return std::unexpected(whole.error());
        return request.source;
    };
    auto planted = unattended_render_inputs(sources, graph, image_id, pixels, request.source_file);
    if (!planted) return std::unexpected(std::move(planted.error()));
    request.planted = std::move(*planted);
    // What the program's own preparation finds besides, where the unattended road planted nothing.
    std::optional<fs::path> store;
    // store stays empty when the graph needs no vision inputs, and the export preparation below
    // then receives no vision directory either.
    if (sources.vision && graph_needs_vision_inputs(graph)) {
        store = sources.vision;
        engine::SourceTable found;
        try {
            // Reports a memory refusal by throwing, so it is caught here and turned into the error
            // text this function answers with.
            prepare_vision_node_inputs(hooks, graph, image_id, store, found);
        } catch (const engine::MemoryError& refusal) {
            return std::unexpected(refusal.message());
        }
        // try_emplace keeps whatever is already planted, so these entries only fill gaps. With a
        // mask planted for node "a" and entries found for "a" and "b", only "b" is added.
        for (auto& [key, entry] : found) request.planted.try_emplace(key, std::move(entry));
    }
    const ExportInputs inputs{
        .image_id = id,
        .source_file = path,
        .vision = store,
        .frame = export_request_frame(request),
        .caps = caps,
        .notes = notes,
    };
    // The callback answers success to every call, so it never stops the preparation.
    return prepare_export_inputs(
        hooks, inputs, request,
        [](std::string_view) -> std::expected<void, std::string> { return {}; });
}

}  // namespace tervix::app
