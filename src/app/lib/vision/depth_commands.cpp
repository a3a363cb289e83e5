/*
 * Produces depth maps, subject mattes and surface normals as PNG rasters stored under keys, and
 * reads the stored depth back. A producing body derives its key, answers at once when a usable
 * raster is stored, and otherwise opens a preview, reserves memory, runs its model and writes the
 * file. The reading bodies rebuild the depth key from the present graph, so they find only a
 * raster made for the same settings and input. Depth and normals runs take turns on
 * depth_model_lock; matte runs hold vision_model_lock and keep their model in the session between
 * calls.
 */
#include "app/lib/vision/depth_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

#include "app/lib/catalog/model_folder.h"
#include "app/lib/export/denoise_runs.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/kill_points.h"
#include "app/lib/frame/result_writers.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/library/vision_steps.h"
#include "app/lib/preview/denoise_cache.h"
#include "app/lib/preview/display_encoding.h"
#include "app/lib/preview/planted_geometry.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/probe_source.h"
#include "app/lib/preview/raster_keys.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/preview/vision_inputs.h"
#include "app/lib/vision/model_status.h"
#include "app/lib/vision/smart_masks.h"
#include "base/fs.h"
#include "base/json_write.h"
#include "engine/executor.h"
#include "engine/parallel.h"
#include "io/decode.h"
#include "io/encode/png_encode.h"
#include "vision/depth.h"
#include "vision/matting.h"
#include "vision/normals.h"
#include "vision/store.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// Refuses a total that reaches the limit, not only one above it. With a limit of 100, 60 + 40 is
// refused and 60 + 39 gives 99. Capping b at the limit keeps the subtraction from wrapping around
// when b is larger than the limit.
std::expected<std::uint64_t, engine::MemoryError> checked_sum(std::uint64_t a, std::uint64_t b) {
    if (a >= engine::kMaxRequestBytes - std::min(b, engine::kMaxRequestBytes))
        return std::unexpected(engine::MemoryError::too_large(engine::kWorkingBuffersLabel));
    return a + b;
}

// Dividing the limit avoids overflowing the product, at the price of being slightly strict: with a
// limit of 100 and b = 3 the quotient is 33, so a = 33 is refused although 99 would fit, and a =
// 32 passes. A zero b skips the division and gives 0.
std::expected<std::uint64_t, engine::MemoryError> checked_product(std::uint64_t a,
                                                                  std::uint64_t b) {
    if (b != 0 && a >= engine::kMaxRequestBytes / b)
        return std::unexpected(engine::MemoryError::too_large(engine::kWorkingBuffersLabel));
    return a * b;
}

// Pixels times bytes per pixel, plus `extra`.
std::expected<std::uint64_t, engine::MemoryError> per_pixel_plus(std::uint64_t width,
                                                                 std::uint64_t height,
                                                                 std::uint64_t per_pixel,
                                                                 std::uint64_t extra) {
    // Each step is checked before the next uses its result, so no intermediate value can wrap. For
    // example, 2000 x 1000 pixels at 32 bytes make 64,000,000 bytes before `extra` is added.
    auto pixels = checked_product(width, height);
    if (!pixels) return pixels;
    auto bytes = checked_product(*pixels, per_pixel);
    if (!bytes) return bytes;
    return checked_sum(*bytes, extra);
}

ModelRunResult run_result(std::uint64_t key, std::string_view work) {
    return ModelRunResult{raster_key_hex(key), std::string(work)};
}

// Whether the file's metadata can be read: a raster of this key is on disk.
bool raster_on_disk(const fs::path& file) {
    // The link itself is examined, not its target, so a dangling link counts as present. An error
    // counts as absent, and the contents are not looked at.
    std::error_code ec;
    return fs::exists(fs::symlink_status(file, ec)) && !ec;
}

std::expected<void, std::string> encode_and_write(const engine::RgbaImage& picture, bool sixteen,
                                                  const fs::path& file,
                                                  std::string_view persist_failed) {
    // Depth rasters are stored with 16 bits and mattes with 8. An encoder failure keeps its own
    // text; only a write failure gets the caller's prefix.
    auto png = sixteen ? io::encode_png16_display(picture) : io::encode_png8_display(picture);
    if (!png) return std::unexpected(png.error().fmt());
    if (auto written = write_raster_file(file, *png); !written)
        return std::unexpected(fmt::format("{}{}", persist_failed, written.error().message));
    return {};
}

// The stamp map: whether the raster of `key` was made from the pass of this stamp, and noting
// that it was.
std::expected<bool, std::string> stamp_matches(const AppHooks& app, std::string_view image_id,
                                               std::uint64_t key, std::uint64_t stamp) {
    // The key alone does not settle whether a raster made from a depth pass is current, so the
    // pass's fingerprint is compared as well. The photograph's id is part of the name, which keeps
    // the stamps of different photographs apart.
    const std::string name = depth_stamp_name(image_id, key);
    return with_session(
        app, [&](Session& session) { return depth_file_current_step(session, name, stamp); });
}

std::expected<void, std::string> record_stamp(const AppHooks& app, std::string_view image_id,
                                              std::uint64_t key, std::uint64_t stamp) {
    const std::string name = depth_stamp_name(image_id, key);
    return with_session(app,
                        [&](Session& session) { record_depth_file_step(session, name, stamp); });
}

// The picture the depth node sees: what feeds its "in" rendered at preview scale when the depth
// input has its own identity and no pass stands in for the model; else the preview itself.
engine::SharedImage depth_model_picture(const AppHooks& app, const UiGraphWire& graph,
                                        std::string_view image_id,
                                        const engine::SharedImage& preview, bool rendered) {
    if (!rendered) return preview;
    // A render that yields nothing is not an error: the model then reads the plain preview.
    auto picture = render_graph_at_preview_scale(app, graph, image_id, preview);
    return picture ? std::move(*picture) : preview;
}

// The preview at the depth tools' edge with the graph's develop options.
std::expected<engine::SharedImage, std::string> depth_tools_preview(const AppHooks& app,
                                                                    const UiGraphWire& graph,
                                                                    std::string_view image_id) {
    return open_preview_source(app, image_id, source_develop_options(graph), kDepthToolsEdge);
}

// The same model and size with the four refinements off: the key of the model's own answer.
DepthMapSettings unrefined(DepthMapSettings settings) {
    // Works on its own copy, so the caller's settings stay as they are. Two settings that differ
    // only in `edges` come out equal here and therefore share one unrefined raster.
    settings.edges = settings.flatten = settings.near_clip = settings.far_clip = 0;
    return settings;
}

// Clamps instead of truncating: 4,294,967,296 becomes 4,294,967,295, where a plain cast would give
// 0.
std::uint32_t side_of(std::uint64_t value) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFF'FFFFu));
}

}  // namespace

// ---- pieces ----

std::string_view depth_model_id(const DepthMapSettings& settings) {
    // The installation test in the task and the load in make_depth_map both take the id from here,
    // so they cannot ask for different models.
    return settings.depth_anything_3 ? "depth_anything_3_mono_large" : "depth_anything_v2_small";
}

// One mutex for the whole process, created on first use, which the language makes safe across
// threads. It is not recursive: code that holds it must not call a body that takes it again.
std::mutex& depth_model_lock() {
    static std::mutex lock;
    return lock;
}

// Turns four floats per pixel into three. The reported sides are clamped to 32 bits, while the
// buffer is sized from the full 64-bit values.
vision::HwcRgbImage model_input_image(const engine::RgbaImage& picture) {
    vision::HwcRgbImage out;
    out.width = side_of(picture.width);
    out.height = side_of(picture.height);
    const std::uint64_t width = picture.width;
    out.pixels.resize(width * picture.height * 3);
    const float* in = picture.data.data();
    float* px = out.pixels.data();
    // The range is in rows and the loop runs over pixels: at a width of 100, rows 2 up to 5 cover
    // pixels 200 to 499. Pixel 10 is read from float 40 and written at float 30. Every row has its
    // own stretch of the output, so rows can be filled in parallel without a lock.
    engine::parallel_rows(picture.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t i = y0 * width; i < y1 * width; ++i)
            encode_display_255(px + i * 3, in + i * 4);
    });
    return out;
}

std::string depth_stamp_name(std::string_view image_id, std::uint64_t key) {
    return fmt::format("{}|{}", image_id, raster_key_hex(key));
}

std::optional<engine::SharedImage> render_graph_at_preview_scale(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
    const engine::SharedImage& preview) {
    // The depth key leaves out the geometry above the depth node unless a warp is among it, so
    // the picture the model reads must leave it out too: the raster is carried through that
    // geometry when it is planted.
    const UiGraphWire reduced = graph_without_depth_geometry(graph);
    // `node` is looked up in the reduced graph, which must stay alive while its id is used below.
    // Every way of failing here gives an empty result and no error text, because the caller has
    // the preview to fall back on.
    const UiNode* node = first_depth_map_node(reduced);
    if (node == nullptr || !preview) return std::nullopt;
    auto probe = probe_source_for_picture(app, reduced, image_id, preview, false, true);
    if (!probe || !probe->graph) return std::nullopt;
    // Follows the wire back to the port that feeds the depth node and renders that port, so the
    // depth node itself is not the output asked for.
    const graph::Wire* wire = probe->graph->wire_into(node->id, "in");
    if (wire == nullptr) return std::nullopt;
    engine::Executor executor;
    auto rendered = engine::render_node_output(executor, *probe->graph,
                                               {wire->from_node, wire->from_port}, probe->sources);
    if (!rendered) return std::nullopt;
    const engine::SharedImage* image = engine::as_image(rendered->value);
    // The port may carry something other than a picture, or an empty one; both are turned away so
    // that a model is not handed a picture without pixels.
    if (image == nullptr || !*image || (*image)->width == 0 || (*image)->height == 0)
        return std::nullopt;
    // Copies the shared pointer, so the picture outlives the executor and the render result that
    // end with this function.
    return *image;
}

std::expected<std::uint64_t, engine::MemoryError> subject_matte_memory_bytes(
    const vision::ModelSource& model, bool open, std::uint64_t width, std::uint64_t height) {
    // The model's square input (three planes) and its answer, in 32-bit floats.
    constexpr std::uint64_t side = vision::kMattingDefaultSide;
    // Sixteen bytes are four planes, three for the input and one for the answer, at four bytes a
    // float. A side of 1024 would come to 16,777,216 bytes.
    auto tensors = checked_product(side * side, 16);
    if (!tensors) return tensors;
    // The model's download size is counted only when the model still has to be opened; one already
    // held by the session adds nothing.
    auto files = checked_sum(*tensors, open ? vision::model_download_bytes(model) : 0);
    if (!files) return files;
    return per_pixel_plus(width, height, 32, *files);
}

std::vector<float> depth_histogram_of(const UiGraphWire& graph, const engine::RgbaImage& raster,
                                      bool raw) {
    // Levels apply only when raw is false and the graph has them; with raw false and no levels,
    // the stored raster is counted just as if raw were true.
    if (!raw) {
        if (const auto band = depth_levels_params(graph))
            return depth_histogram_bins(levelled_depth(raster, *band), kDepthHistogramBins);
    }
    return depth_histogram_bins(raster, kDepthHistogramBins);
}

std::string depth_histogram_json(const std::optional<std::vector<float>>& bins) {
    // Absent bins become null, while a present but empty list becomes [], so the two can be told
    // apart.
    if (!bins) return "null";
    std::string out = "[";
    for (std::size_t i = 0; i < bins->size(); ++i) {
        if (i > 0) out += ',';
        json::append_json_float(out, (*bins)[i]);
    }
    out += ']';
    return out;
}

// Accepts the size together with its possible error, so an overflowing estimate and a refused
// reservation both come back as plain text. The caller has to keep the returned scope in a local
// for as long as the memory is in use.
std::expected<engine::MemoryScopeExit, std::string> reserve_bytes(
    const std::expected<std::uint64_t, engine::MemoryError>& bytes, std::string_view label) {
    if (!bytes) return std::unexpected(bytes.error().message());
    auto scope = engine::reserve_memory_scoped(*bytes, label);
    if (!scope) return std::unexpected(scope.error().message());
    return std::move(*scope);
}

std::expected<std::vector<float>, std::string> session_matte(
    const AppHooks& app, const fs::path& vision, const vision::ModelSource& model,
    const vision::HwcRgbImage& pixels, const MatteReservation& reserve,
    AfterFailedRun after_failure, const MatteFinish& finish) {
    // Held to the end of the function, over load, run and finish. The session is entered only in
    // short steps inside it, so code that already holds the session must not call this function.
    std::lock_guard model_lock(vision_model_lock());
    // Swapping in null takes the model out of the session, so the long run below happens without
    // the session lock. Until it is put back, the session has no matting model.
    auto taken = with_session(
        app, [](Session& session) { return std::exchange(session.matting_model, nullptr); });
    if (!taken) return std::unexpected(std::move(taken.error()));
    std::shared_ptr<vision::MattingModel> held = std::move(*taken);
    // A model of another id is let go before memory is reserved. If the session held birefnet_lite
    // and the dynamic model is wanted, `held` becomes null, reserve is told that a model must be
    // opened, and the wanted one is loaded.
    if (held && held->id != model.id) held.reset();
    // A refusal drops the model taken out: nothing is put back.
    auto scope = reserve(!held);
    if (!scope) return std::unexpected(std::move(scope.error()));
    if (!held) {
        auto loaded = vision::load_matting_model(vision, model);
        if (!loaded) return std::unexpected(loaded.error().text());
        held = std::make_shared<vision::MattingModel>(std::move(*loaded));
    }
    auto matte = vision::run_matting_model(*held, pixels.pixels, pixels.width, pixels.height);
    // A successful run puts the model back in either mode. After a failed run it goes back only
    // under PutBack; otherwise it is dropped and the next call loads it again. If putting it back
    // fails, that error is returned even when the run failed too.
    if (matte || after_failure == AfterFailedRun::PutBack) {
        if (auto back =
                with_session(app, [&](Session& session) { put_subject_model_step(session, held); });
            !back)
            return std::unexpected(std::move(back.error()));
    }
    if (!matte) return std::unexpected(matte.error().text());
    // Runs before the values are moved out, since it reads them, and its failure fails the whole
    // call. By then the model is already back in the session. An empty `finish` is skipped.
    if (finish)
        if (auto done = finish(matte->values); !done)
            return std::unexpected(std::move(done.error()));
    return std::move(matte->values);
}

// ---- the bodies ----

namespace {

// The depth map from the preview on, under the depth-model lock; `photo.exr` is the pass that
// stands in for the model.
std::expected<ModelRunResult, std::string> make_depth_map(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
    const fs::path& vision, const DepthMapSettings& settings, const PhotoDepth& photo,
    std::optional<std::uint64_t> input, std::uint64_t key) {
    // Opened before the lock is taken, so decoding a photograph does not hold up another depth or
    // normals run.
    auto preview = depth_tools_preview(app, graph, image_id);
    if (!preview) return std::unexpected(std::move(preview.error()));
    std::lock_guard model_lock(depth_model_lock());
    const std::uint64_t width = (*preview)->width;
    const std::uint64_t height = (*preview)->height;
    auto scope = reserve_depth_memory(settings.depth_anything_3, width, height, settings.size);
    if (!scope) return std::unexpected(std::move(scope.error()));
    // Picture memory can be refused by a thrown engine::MemoryError; it is turned into the same
    // kind of text as other failures, and unwinding gives back the reservation and the lock.
    // Exceptions of other types pass through.
    try {
        const bool rendered = input.has_value() && !photo.exr;
        const engine::SharedImage picture =
            depth_model_picture(app, graph, image_id, *preview, rendered);
        // From here on the sizes are those of the picture the model reads, which may be a render
        // and not the preview itself.
        const std::uint64_t w = picture->width;
        const std::uint64_t h = picture->height;
        const vision::HwcRgbImage pixels = model_input_image(*picture);

        // The unrefined depth: the stored raw raster, the pass, or the model.
        const std::uint64_t raw_key = depth_cache_key(image_id, unrefined(settings), input);
        const fs::path raw_path = smart_mask_path(vision, raw_key);
        std::vector<float> plane;
        std::string_view work;
        // Without a pass the key is proof enough that the raw raster fits. With one, the raster
        // must also carry the stamp of that very pass.
        bool reuse = !photo.exr;
        if (photo.exr) {
            auto same = stamp_matches(app, image_id, raw_key, photo.exr->fingerprint);
            if (!same) return std::unexpected(std::move(same.error()));
            reuse = *same;
        }
        if (reuse) {
            // The plane is used together with `pixels`, so its size must match w by h exactly. An
            // unreadable or differently sized raster is no error; the next source is tried.
            if (auto stored = read_raster_file(raw_path);
                stored && (*stored)->width == w && (*stored)->height == h) {
                plane = red_plane(**stored);
                work = kWorkRefine;
            }
        }
        // An empty `work` means that no source has delivered the plane yet. The sources are tried
        // in order: stored raster, pass, model. A pass that cannot be read ends the call; it does
        // not fall back to the model.
        if (work.empty() && photo.exr) {
            auto read = read_exr_depth_plane(*photo.exr, w, h);
            if (!read) return std::unexpected(std::move(read.error()));
            plane = std::move(*read);
            work = kWorkFile;
        }
        // Reached only without a pass, since the branch above either sets `work` or returns. The
        // catalogue is asked again for the model's record because this function is given only the
        // settings.
        if (work.empty()) {
            const vision::ModelSource* source = vision::find_model_source(depth_model_id(settings));
            if (source == nullptr) return std::unexpected(std::string(kModelNotInstalledText));
            auto model = vision::load_depth_model(vision, *source);
            if (!model) return std::unexpected(model.error().text());
            auto run = vision::run_depth_model(*model, pixels.pixels, side_of(w), side_of(h),
                                               settings.size);
            if (!run) return std::unexpected(run.error().text());
            plane = std::move(run->values);
            work = kWorkModel;
        }

        // The unrefined plane is kept when refinement will change it, so that another
        // refinement skips the model; a failure to keep it costs only that.
        if (work != kWorkRefine && !depth_refinement_off(settings)) {
            if (auto png = io::encode_png16_display(depth_plane_picture(plane, w, h))) {
                (void)write_raster_file(raw_path, *png);
            }
            if (photo.exr) {
                if (auto noted = record_stamp(app, image_id, raw_key, photo.exr->fingerprint);
                    !noted)
                    return std::unexpected(std::move(noted.error()));
            }
        }

        // Refinement starts from the unrefined plane each time, so successive changes of the
        // settings do not build on one another.
        const std::vector<float> refined =
            normalize_depth_percentiles(plane, pixels.pixels, side_of(w), side_of(h), settings);
        if (auto written =
                encode_and_write(depth_plane_picture(refined, w, h), true,
                                 smart_mask_path(vision, key), "depth raster persist failed: ");
            !written)
            return std::unexpected(std::move(written.error()));
        if (photo.exr) {
            // Noted only after the write succeeded. In the other order, a failed write would leave
            // an older raster under this key marked as made from the present pass.
            if (auto noted = record_stamp(app, image_id, key, photo.exr->fingerprint); !noted)
                return std::unexpected(std::move(noted.error()));
            // With a pass the answer is reported as coming from the file, even when the plane was
            // taken from the stored raw raster.
            work = kWorkFile;
        }
        return run_result(key, work);
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
}

}  // namespace

std::expected<ModelRunResult, std::string> depth_map_blocking(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
    const fs::path& vision, const DepthMapSettings& settings, const PhotoDepth& photo) {
    const std::optional<std::uint64_t> input = file_depth_input(app, graph, image_id, photo);
    const std::uint64_t key = depth_cache_key(image_id, settings, input);
    // A hit ends the call without opening the preview or waiting for the model lock. With a pass,
    // a stamp that does not match falls through, and the new raster is written under the same key.
    if (raster_on_disk(smart_mask_path(vision, key))) {
        if (!photo.exr) return run_result(key, kWorkCached);
        auto same = stamp_matches(app, image_id, key, photo.exr->fingerprint);
        if (!same) return std::unexpected(std::move(same.error()));
        if (*same) return run_result(key, kWorkCached);
    }
    return make_depth_map(app, graph, image_id, vision, settings, photo, input, key);
}

std::expected<ModelRunResult, std::string> depth_subject_blocking(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
    const fs::path& vision, const vision::ModelSource& model) {
    const PhotoDepth photo = photo_depth(app, image_id);
    const std::optional<std::uint64_t> input = file_depth_input(app, graph, image_id, photo);
    // The model's id is part of the key, so mattes of the two matting models are stored side by
    // side and switching models does not return the other one's result.
    const std::uint64_t key = depth_subject_key(image_id, input, model.id);
    const fs::path file = smart_mask_path(vision, key);
    if (raster_on_disk(file)) return run_result(key, kWorkCached);
    auto preview = depth_tools_preview(app, graph, image_id);
    if (!preview) return std::unexpected(std::move(preview.error()));
    try {
        const engine::SharedImage picture =
            depth_model_picture(app, graph, image_id, *preview, input.has_value());
        const std::uint64_t w = picture->width;
        const std::uint64_t h = picture->height;
        const vision::HwcRgbImage pixels = model_input_image(*picture);

        // The matte is written while the model lock and its reservation are still held.
        const auto write =
            [&](const std::vector<float>& values) -> std::expected<void, std::string> {
            // The matte has one value per pixel of the picture the model read, so w and h here
            // must be that picture's sides, not the preview's.
            const engine::RgbaImage shown = depth_plane_picture(values, w, h);
            return encode_and_write(shown, false, file, "subject matte persist failed: ");
        };
        // The reservation is made inside session_matte, because only there is it known whether the
        // model must be opened. The returned values are not used further: `write` has stored them
        // by then, and the caller gets the key.
        auto matte = session_matte(
            app, vision, model, pixels,
            [&](bool open) {
                return reserve_bytes(subject_matte_memory_bytes(model, open, w, h),
                                     kMatteMemoryLabel);
            },
            AfterFailedRun::PutBack, write);
        if (!matte) return std::unexpected(std::move(matte.error()));
        return run_result(key, kWorkModel);
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
}

std::expected<ModelRunResult, std::string> surface_normals_blocking(const AppHooks& app,
                                                                    const UiGraphWire& graph,
                                                                    std::string_view image_id,
                                                                    const fs::path& vision) {
    // The same options go into the key and into the preview below, so the stored normals belong to
    // the develop state that the key names.
    const SourceDevelopOptions options = source_develop_options(graph);
    const std::uint64_t key = normals_model_key(source_identity_key(app, image_id, options));
    const fs::path file = smart_mask_path(vision, key);
    // Reads the raster instead of only testing that it exists, so a file that cannot be read is
    // made again.
    if (read_raster_file(file)) return run_result(key, kWorkCached);
    auto preview = open_preview_source(app, image_id, options, kDepthToolsEdge);
    if (!preview) return std::unexpected(std::move(preview.error()));
    // The depth lock serves here as well, so a normals run and a depth run do not hold their
    // models at the same time.
    std::lock_guard model_lock(depth_model_lock());
    const std::uint64_t w = (*preview)->width;
    const std::uint64_t h = (*preview)->height;
    auto scope = reserve_normals_memory(w, h);
    if (!scope) return std::unexpected(std::move(scope.error()));
    try {
        const vision::HwcRgbImage pixels = model_input_image(**preview);
        const vision::ModelSource* source = vision::find_model_source(kNormalsModelId);
        if (source == nullptr) return std::unexpected(std::string(kModelNotInstalledText));
        auto model = vision::load_normals_model(vision, *source);
        if (!model) return std::unexpected(model.error().text());
        auto normals = vision::run_normals_model(*model, pixels.pixels, side_of(w), side_of(h));
        if (!normals) return std::unexpected(normals.error().text());
        // The model's flat floats are viewed as triples without copying, which is right only if a
        // triple has no padding. Twelve floats are seen as four vectors.
        static_assert(sizeof(std::array<float, 3>) == 3 * sizeof(float));
        const std::span<const std::array<float, 3>> vectors(
            reinterpret_cast<const std::array<float, 3>*>(normals->normals.data()),
            normals->normals.size() / 3);
        // Uses the sides reported by the model's answer, which need not be assumed equal to the
        // preview's.
        const engine::RgbaImage shown = normals_to_rgba(vectors, normals->width, normals->height);
        auto png = io::encode_png16_display(shown);
        if (!png) return std::unexpected(png.error().fmt());
        // The cache writer of the denoise rasters: a render reading the file meanwhile sees the
        // old whole file or the new one.
        if (auto written = write_file_atomically(
                file, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
            !written)
            return std::unexpected(
                fmt::format("normals raster persist failed: {}", written.error()));
        return run_result(key, kWorkModel);
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
}

namespace {

// The current depth key of the graph and the photograph.
struct CurrentDepth {
    // Kept along with the key because callers need the parts: depth_at_blocking asks whether a
    // pass exists and passes the input on, and depth_forget_blocking derives the raw key from the
    // settings and the input.
    PhotoDepth photo;
    std::optional<std::uint64_t> input;
    DepthMapSettings settings;
    std::uint64_t key = 0;
};

CurrentDepth current_depth(const AppHooks& app, const UiGraphWire& graph,
                           std::string_view image_id) {
    // Each step feeds the next: the photograph's pass, then the input, then the key. The
    // derivation has to match depth_map_blocking, or a raster that was just made would not be
    // found.
    CurrentDepth current;
    current.photo = photo_depth(app, image_id);
    current.input = file_depth_input(app, graph, image_id, current.photo);
    current.settings = depth_map_settings(graph);
    current.key = depth_cache_key(image_id, current.settings, current.input);
    return current;
}

// The current raster: the session's memo when it holds this key, else the stored file (then
// remembered under the memo's name).
std::expected<engine::SharedImage, std::string> current_depth_raster(const AppHooks& app,
                                                                     std::string_view image_id,
                                                                     const fs::path& vision,
                                                                     std::uint64_t key) {
    // The memo has one name per photograph and is checked against the key, so a raster remembered
    // for other settings is not returned.
    const std::string name = depth_raster_key(image_id);
    if (auto memo = session_raster_for(app, name, key)) return std::move(*memo);
    std::error_code ec;
    const fs::path kept = smart_input_path(vision, key);
    // A file at the input path wins over the one at the mask path. An error during the test counts
    // as not there.
    const fs::path file = fs::exists(kept, ec) ? kept : smart_mask_path(vision, key);
    // The size limit bounds what is loaded. Any failure to read, be it a missing or an oversized
    // file, gives the same text; a file that reads but does not decode gives the decoder's own.
    auto bytes = base::read_regular_file_limited(file, kMaxStoredRasterBytes);
    if (!bytes) return std::unexpected(std::string(kDepthNotComputedText));
    auto decoded = io::decode_image_bytes(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!decoded) return std::unexpected(decoded.error().fmt());
    auto raster = std::make_shared<const engine::RgbaImage>(std::move(*decoded));
    // Remembered only once decoded, so a failure leaves the memo untouched. Memo and caller can
    // share the pixels because the raster is const.
    keep_session_raster(app, name, raster, key);
    return raster;
}

}  // namespace

std::expected<float, std::string> depth_at_blocking(const AppHooks& app, const UiGraphWire& graph,
                                                    std::string_view image_id, double x, double y,
                                                    std::uint32_t patch) {
    auto vision = vision_models_dir(app);
    if (!vision) return std::unexpected(std::move(vision.error()));
    // Nothing is computed when the raster is absent: after a change of depth settings this fails
    // with the not-computed text until the depth map has been made for them.
    const CurrentDepth current = current_depth(app, graph, image_id);
    auto raster = current_depth_raster(app, image_id, *vision, current.key);
    if (!raster) return std::unexpected(std::move(raster.error()));
    try {
        return depth_value_at(graph, *raster, current.photo.exr.has_value(), current.input, x, y,
                              patch);
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
}

std::expected<std::optional<std::vector<float>>, std::string> depth_histogram_blocking(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
    const fs::path& vision, bool raw) {
    const CurrentDepth current = current_depth(app, graph, image_id);
    // Reads the store directly, without the session's memo. A missing raster is a success with no
    // bins, where depth_at_blocking reports an error.
    auto raster = read_stored_raster(vision, current.key);
    if (!raster) return std::optional<std::vector<float>>();
    try {
        return std::optional(depth_histogram_of(graph, **raster, raw));
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
}

std::expected<void, std::string> depth_forget_blocking(const AppHooks& app,
                                                       const UiGraphWire& graph,
                                                       std::string_view image_id) {
    auto vision = vision_models_dir(app);
    if (!vision) return std::unexpected(std::move(vision.error()));
    const CurrentDepth current = current_depth(app, graph, image_id);
    const std::uint64_t raw_key =
        depth_cache_key(image_id, unrefined(current.settings), current.input);
    // Both the refined raster and the raw one must go; with the raw one left, the next depth map
    // could be refined from it without a new model run. With refinement off the two keys are
    // equal, and the second removal finds nothing.
    const std::array<std::uint64_t, 2> keys = {current.key, raw_key};
    for (const std::uint64_t key : keys) {
        std::error_code ignored;
        // Removal is best effort: a missing file is no failure, and other errors are ignored too.
        fs::remove(smart_mask_path(*vision, key), ignored);
    }
    // The files go first. Were the session cleared before them, a read in between could load the
    // old file and remember it again. A session that cannot be entered is reported, although the
    // files have been dealt with by then.
    return with_session(app, [&](Session& session) { invalidate_rasters_step(session, keys); });
}

}  // namespace tervix::app
