#include "app/lib/render/document_sources.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "app/lib/catalog/proxy_files.h"
#include "app/lib/catalog/storage_commands.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/export_progress.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/frame/progress.h"
#include "app/lib/frame/text_files.h"
#include "app/lib/library/library_frame.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/preview/file_layers.h"
#include "app/lib/preview/lens_profile.h"
#include "app/lib/preview/merge_marks.h"
#include "app/lib/preview/preview_log.h"
#include "app/lib/readers/pano_manifest.h"
#include "app/lib/readers/per_item.h"
#include "app/lib/readers/stack_manifest.h"
#include "app/lib/render/document_commands.h"
#include "app/lib/render/pano_documents.h"
#include "app/lib/render/pano_proxy.h"
#include "app/lib/render/stack_documents.h"
#include "app/lib/stacks/stack_lists.h"
#include "app/lib/stacks/stack_merge.h"
#include "base/json_write.h"
#include "catalog/path_text.h"
#include "engine/downscale.h"
#include "engine/memory.h"
#include "io/image_decode.h"
#include "stitch/crop.h"
#include "stitch/stitch.h"

namespace tervix::app {

namespace fs = std::filesystem;

// ---- keys ----

std::string document_source_key(const fs::path& document, const std::vector<std::string>& members,
                                const SourceDevelopOptions& options, std::uint64_t generation) {
    const std::string extra =
        fmt::format("wb{}|mat{}|hl{}|dq{}|cs{}|g{}", options.camera_wb, options.camera_matrix,
                    options.highlights, options.demosaic, options.sharpening, generation);
    return make_proxy_key(document, members, extra);
}

std::string pano_full_cache_key(std::string_view image_id, const SourceDevelopOptions& options) {
    return fmt::format("pano|full|{}|{}|{}|wb{}|mat{}|hl{}|dq{}|cs{}", kPanoPipelineText,
                       kPanoFullKeyEdge, image_id, options.camera_wb, options.camera_matrix,
                       options.highlights, options.demosaic, options.sharpening);
}

std::uint64_t document_generation(const Session& session, std::string_view image_id) {
    return session_find_named_value(session, image_id);
}

std::expected<engine::RgbaImage, std::string> decode_preview_fitted(
    const fs::path& path, const io::ImageDecodeOptions& options, std::uint64_t edge) {
    const std::uint64_t side = std::max(edge, kFittedPreviewMinEdge);
    auto decoded = io::decode_preview(path, options, side);
    if (!decoded) return std::unexpected(decoded.error().fmt());
    if (std::max(decoded->width, decoded->height) <= side) return std::move(*decoded);
    return engine::fit_to_long_side(*decoded, side);
}

// ---- the stack merge ----

namespace {

// The frames' decoders: fitted previews (the stack-member form, which keeps a memory refusal as
// the frame's own failure) or whole decodes.
FrameDecode preview_frame_decode(const SourceDevelopOptions& options, std::uint64_t edge) {
    return [opts = decode_options_of(options), edge](const fs::path& path) {
        return decode_reduced_stack_frame(opts, edge, path);
    };
}

// A panorama's preview frames: fitted decodes of at least 2048 on the long side.
FrameDecode pano_preview_frame_decode(const SourceDevelopOptions& options, std::uint64_t edge) {
    return [opts = decode_options_of(options), edge](const fs::path& path) {
        return decode_preview_fitted(path, opts, edge);
    };
}

FrameDecode full_frame_decode(const SourceDevelopOptions& options) {
    return [opts = decode_options_of(options)](const fs::path& path) {
        return decode_full_stack_frame(opts, path);
    };
}

// A panorama's full-size frames: the ordinary decode of each photograph, as it opens on its own
// (a stack's frames stay scene-linear instead).
FrameDecode pano_full_frame_decode(const SourceDevelopOptions& options) {
    return [opts = decode_options_of(options)](
               const fs::path& path) -> std::expected<engine::RgbaImage, std::string> {
        auto decoded = io::decode_image(path, opts);
        if (!decoded) return std::unexpected(decoded.error().fmt());
        return std::move(*decoded);
    };
}

// A document's members, the key of its pictures and the session's change count of it. The
// full-size road keys its cache, proxy file and (for a panorama) stitch failures by `full_key`,
// made from `full_text`: for a panorama its full-size key, which leaves the change count out, so
// a stitch that failed answers again until the recipe, a frame or the options change.
struct DocumentSource {
    bool stack = false;
    std::vector<std::string> members;
    std::string key;
    std::uint64_t generation = 0;
    std::string full_text;
    std::string full_key;
};
std::expected<DocumentSource, std::string> document_source(const AppHooks& app,
                                                           std::string_view image_id,
                                                           const fs::path& document,
                                                           const SourceDevelopOptions& options) {
    DocumentSource source;
    source.stack = is_stack_document(document);
    if (source.stack) {
        auto manifest = read_stack_manifest(document);
        if (!manifest) return std::unexpected(std::move(manifest.error()));
        source.members = std::move(manifest->members);
    } else {
        auto manifest = load_pano_manifest_file(document);
        if (!manifest) return std::unexpected(std::move(manifest.error()));
        source.members = std::move(manifest->members);
    }
    auto generation =
        with_session(app, [&](Session& session) { return document_generation(session, image_id); });
    if (!generation) return std::unexpected(std::move(generation.error()));
    source.generation = *generation;
    source.key = document_source_key(document, source.members, options, source.generation);
    source.full_text =
        source.stack ? fmt::format("stack|linear-jpeg-v2|full|{}", develop_text(image_id, options))
                     : pano_full_cache_key(image_id, options);
    source.full_key = make_proxy_key(document, source.members, source.full_text);
    return source;
}

// What a render of a panorama answers before stitching: a remembered failure (named in the debug
// log by the picture's key text), then the cancel mark.
std::expected<void, std::string> pano_render_gate(const AppHooks& app, std::string_view image_id,
                                                  std::uint64_t generation,
                                                  const std::string& key,
                                                  std::string_view key_text) {
    if (auto failed = stitch_failure_memo(key)) {
        debug_log(app, [&] {
            return fmt::format("stitch memo: answering {} from the remembered failure, no re-run",
                               key_text);
        });
        return std::unexpected(stitch_failure_text(*failed));
    }
    if (stitch_was_canceled(image_id, generation)) {
        return std::unexpected(std::string(kStitchCanceledText));
    }
    return {};
}

std::string stitch_failure_reason(stitch::StitchFailure failure) {
    switch (failure) {
        case stitch::StitchFailure::TooFewFrames:
            return "a panorama needs two frames";
        case stitch::StitchFailure::NoLinkedFrames:
            return "these frames do not overlap enough to stitch";
        case stitch::StitchFailure::NothingComposited:
            return "the frames solved but produced nothing to draw";
        case stitch::StitchFailure::Canceled:
            break;
    }
    return std::string(kStitchCanceledText);
}

// How the members of a stitch are sized for its memory plan: a decode reduced to `edge`, or a
// whole one.
struct MemberSizing {
    bool reduced = false;
    std::uint64_t edge = 0;
};

// "{memory refusal}: {recipe path}".
std::string memory_error_with_path(const engine::MemoryError& refusal, const fs::path& path) {
    return refusal.message() + ": " + catalog::path_text(path);
}

// The frames decoded one at a time, then stitched with the recipe's settings (and each frame's
// lens profile when lens correction is on). Before the first decode the whole plan (every kept
// frame and the largest single decode) is reserved and held to the end, the stitcher's own
// reservations growing it where they need more; each decode counts the frames already decoded
// as taken, and the decoded set is checked again after each frame, so a panorama that cannot fit
// fails early with the memory text. A frame that does not decode for another reason is left
// out and named to `notice`, as are the frames the stitch could not join to the others; fewer
// than two readable frames end the stitch.
std::expected<engine::RgbaImage, std::string> stitch_frames(
    const StitchJob& job, const PanoManifest& manifest, const fs::path& document,
    const FrameDecode& decode, const MemberSizing& sizing, std::uint64_t max_long_side,
    const std::function<bool()>& canceled, const StackNotice& notice) {
    const fs::path folder = document_folder(document);
    // Names that would lead out of the recipe's folder are refused before any file is opened.
    for (const std::string& member : manifest.members) {
        if (auto plain = check_plain_file_name(member); !plain)
            return std::unexpected(plain.error());
    }
    auto costs = probe_member_decode_costs(folder, manifest.members);
    if (!costs) return std::unexpected(costs.error().fmt());
    auto pairs = collect_member_cost_pairs(*costs, sizing.reduced, sizing.edge);
    if (!pairs) return std::unexpected(pairs.error().message());
    auto plan = member_decode_plan_bytes(*pairs);
    if (!plan) return std::unexpected(plan.error().message());
    auto reserved = engine::reserve_memory_scoped(*plan, kMemberDecodeLabel);
    if (!reserved) return std::unexpected(memory_error_with_path(reserved.error(), document));

    // Set by a cancel or a memory failure: the members after it are passed over undecoded.
    std::optional<std::string> stopped;
    const std::size_t count = manifest.members.size();
    std::size_t index = 0;
    std::uint64_t held = 0;  // bytes of the frames decoded so far
    auto decoded = decode_members(
        folder, manifest.members,
        [&](const fs::path& path) -> std::expected<engine::RgbaImage, std::string> {
            const std::size_t i = index++;
            if (!stopped && canceled()) stopped = std::string(kStitchCanceledText);
            if (stopped) return std::unexpected(*stopped);
            job.emit(0.25f * static_cast<float>(i) / static_cast<float>(count),
                     fmt::format("Reading frame {} of {}", i + 1, count), false, std::nullopt);
            auto frame = decode_path_with_held_bytes(held, path, decode);
            if (!frame) {
                if (engine::is_out_of_memory_text(frame.error())) stopped = frame.error();
                return frame;
            }
            auto taken = sum_member_bytes(std::span(&*frame, 1), held);
            if (!taken) {
                stopped = taken.error().message();
            } else if (auto check = engine::reserve_memory_scoped(*taken, kDecodedMembersLabel);
                       !check) {
                stopped = memory_error_with_path(check.error(), document);
            }
            if (stopped) return std::unexpected(*stopped);
            held = *taken;
            return frame;
        });
    if (stopped) return std::unexpected(std::move(*stopped));
    std::vector<engine::RgbaImage> frames;
    std::vector<std::string> names;
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < count; ++i) {
        if (!decoded[i]) {
            missing.push_back(manifest.members[i]);
            continue;
        }
        frames.push_back(std::move(*decoded[i]));
        names.push_back(manifest.members[i]);
    }
    if (frames.size() < 2) {
        return std::unexpected(fmt::format(
            "panorama needs at least two readable frames (missing: {})", fmt::join(missing, ", ")));
    }
    if (!missing.empty() && notice) {
        notice(fmt::format("Panorama {} stitched {} of {} frames; could not read: {}",
                           catalog::path_text(document), frames.size(), count,
                           fmt::join(missing, ", ")));
    }

    stitch::StitchOptions options;
    options.max_long_side = max_long_side;
    if (manifest.lens_correction) {
        for (const std::string& name : names) {
            stitch::LensDistortion lens = stitch::NoDistortion{};
            if (auto profile = lens_profile_for_file(process_lens_database(), folder / name)) {
                lens = stitch::ModelDistortion{profile->model, profile->a, profile->b, profile->c,
                                               profile->scale};
            }
            options.lens_profiles.push_back(std::move(lens));
        }
    }
    std::vector<const engine::RgbaImage*> pointers;
    pointers.reserve(frames.size());
    for (const auto& frame : frames) pointers.push_back(&frame);
    options.bands = manifest.bands;
    options.multiband = manifest.bands > 1;
    options.gain_compensation = manifest.gain_compensation;
    options.straighten = manifest.straighten;
    options.surface = stitch::surface_from_text(manifest.surface);
    auto stitched = stitch::stitch_panorama(
        pointers, options,
        [&](float fraction, std::string_view message) {
            job.emit(0.25f + 0.75f * fraction, message, false, std::nullopt);
        },
        canceled);
    if (!stitched) return std::unexpected(stitch_failure_reason(stitched.error()));
    const std::set<std::uint64_t> used(stitched->frames_used.begin(), stitched->frames_used.end());
    const std::vector<std::string> left = frames_left_out(names, 0, names.size(), used);
    if (!left.empty() && notice) {
        notice(fmt::format("Panorama {} left out {} of {} frames that did not overlap anything: {}",
                           catalog::path_text(document), left.size(), names.size(),
                           fmt::join(left, ", ")));
    }
    return std::move(stitched->image);
}

// The largest clean rectangle of the stitched picture, none when it has no clean cell or the
// working grid does not fit the budget (the crop is an offer, never a reason to fail).
std::optional<PanoCrop> found_crop(const engine::RgbaImage& stitched) {
    try {
        const stitch::AutoCrop crop = stitch::auto_crop_panorama(stitched);
        if (!crop.found) return std::nullopt;
        return PanoCrop{crop.left, crop.top, crop.width, crop.height};
    } catch (const engine::MemoryError&) {
        return std::nullopt;
    }
}

// A panorama's picture: a remembered failure or a cancel mark answers at once; otherwise the
// stitch runs as its operation, its picture read from the proxy file under `proxy_text` when a
// valid one is there, else stitched and written back, and its end is remembered: a cancel as the
// mark, a failure in the memo, and (unless canceled) the crop table told that a stitch of these
// settings has ended.
std::expected<engine::RgbaImage, std::string> run_pano_stitch(
    const AppHooks& app, std::string_view image_id, const fs::path& document,
    const DocumentSource& source, std::uint64_t preview_edge, std::string_view proxy_text,
    const FrameDecode& decode) {
    const bool preview = preview_edge > 0;
    auto text = read_text_file_bounded(document, kManifestFileMaxBytes, "panorama");
    if (!text) return std::unexpected(std::move(text.error()));
    auto manifest = read_pano_manifest(*text);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    const std::string key = preview ? fmt::format("preview|{}", source.key) : source.full_key;
    if (auto gate = pano_render_gate(app, image_id, source.generation, key, proxy_text); !gate) {
        return std::unexpected(std::move(gate.error()));
    }

    const std::string id(image_id);
    const std::uint64_t stamp = source.generation;
    const StitchJob job = begin_stitch_job(app, id, manifest->members.size(), !preview, stamp);
    job.emit(0.0f, "Reading frames", false, std::nullopt);
    const auto canceled = [&job, &id, stamp] {
        return job.canceled() || stitch_was_canceled(id, stamp);
    };
    auto stitched = render_pano_through_proxy(
        app, document, source.members, proxy_text,
        [&]() -> std::expected<engine::RgbaImage, std::string> {
            try {
                const StackNotice notice = [&app](std::string_view note) {
                    emit_log(app, "warn", std::string(note));
                };
                const MemberSizing sizing =
                    preview ? MemberSizing{true, std::max(preview_edge, kFittedPreviewMinEdge)}
                            : MemberSizing{};
                return stitch_frames(job, *manifest, document, decode, sizing,
                                     preview ? preview_edge : stitch::kFullSizeMaxEdge, canceled,
                                     notice);
            } catch (const engine::MemoryError& refused) {
                return std::unexpected(refused.message());
            }
        });
    const bool was_canceled = !stitched && stitched.error() == kStitchCanceledText;
    remember_stitch_failure(
        key, stitched ? std::expected<void, std::string>{}
                      : std::expected<void, std::string>(std::unexpect, stitched.error()));
    if (!was_canceled) {
        // The crop belongs to these settings only while the recipe still gives the same ones.
        const std::string settings = pano_settings_json(*manifest);
        auto again = read_text_file_bounded(document, kManifestFileMaxBytes, "panorama");
        if (again && pano_settings_json(*again) == settings)
            publish_pano_crop(id, settings, stitched ? found_crop(*stitched) : std::nullopt);
    }
    finish_stitch_job(job, stitched
                               ? std::expected<void, std::string>{}
                               : std::expected<void, std::string>(std::unexpect, stitched.error()));
    return stitched;
}

std::expected<engine::RgbaImage, std::string> run_document_merge(const AppHooks& app,
                                                                 std::string_view image_id,
                                                                 const fs::path& document,
                                                                 std::uint64_t preview_edge,
                                                                 const FrameDecode& decode) {
    const StackNumber number = [id = std::string(image_id)](const Session& session) {
        return std::optional<std::uint64_t>(document_generation(session, id));
    };
    const bool preview = preview_edge > 0;
    // The estimate's notices and the frames left out reach the console as warnings.
    const StackNotice notice = [&app](std::string_view text) {
        emit_log(app, "warn", std::string(text));
    };
    return run_stack_merge(
        app, image_id, document, preview, number, [&](const StackMergeCallbacks& callbacks) {
            return merge_stack(document, decode, notice, preview, preview_edge, callbacks);
        });
}

// The document's picture, at preview size within `preview_edge` or (0) at full size, kept on disk
// under `proxy_text`: a stack merged unless its proxy file is valid, a panorama stitched unless
// its proxy file is valid (its memo and cancel mark answering first).
std::expected<engine::RgbaImage, std::string> make_document_picture(
    const AppHooks& app, std::string_view image_id, const fs::path& document,
    const DocumentSource& source, std::uint64_t preview_edge, std::string_view proxy_text,
    const FrameDecode& decode) {
    if (source.stack) {
        return render_pano_through_proxy(app, document, source.members, proxy_text, [&] {
            return run_document_merge(app, image_id, document, preview_edge, decode);
        });
    }
    return run_pano_stitch(app, image_id, document, source, preview_edge, proxy_text, decode);
}

}  // namespace

std::string stack_preview_proxy_text(std::string_view image_id, const SourceDevelopOptions& options,
                                     std::uint64_t edge) {
    return fmt::format("stack|linear-jpeg-v2|preview{}|{}", edge, develop_text(image_id, options));
}

std::string pano_preview_proxy_text(std::string_view image_id, const SourceDevelopOptions& options,
                                    std::uint64_t edge) {
    return fmt::format("pano|preview|{}|{}|{}", kPanoPipelineText, edge,
                       develop_text(image_id, options));
}

std::expected<SharedImage, std::string> open_document_preview(
    const AppHooks& app, std::string_view image_id, const fs::path& document,
    const SourceDevelopOptions& options, std::uint64_t edge, SourceRetention retention) {
    auto source = document_source(app, image_id, document, options);
    if (!source) return std::unexpected(std::move(source.error()));
    const std::string_view kind = source->stack ? "stack" : "pano";
    const std::string key = fmt::format("{}|{}|preview{}", kind, source->key, edge);
    auto cached = with_session(app, [&](Session& session) {
        return cache_get_and_mark_used(preview_source_cache(session), key);
    });
    if (!cached) return std::unexpected(std::move(cached.error()));
    if (*cached) {
        debug_log(app, [&] { return fmt::format("{} preview HIT {}", kind, image_id); });
        return std::move(**cached);
    }
    // The picture is kept on disk too, so that the next run reads it back unmerged, unstitched.
    auto made = source->stack
                    ? make_document_picture(app, image_id, document, *source, edge,
                                            stack_preview_proxy_text(image_id, options, edge),
                                            preview_frame_decode(options, edge))
                    : make_document_picture(app, image_id, document, *source, edge,
                                            pano_preview_proxy_text(image_id, options, edge),
                                            pano_preview_frame_decode(options, edge));
    if (!made) return std::unexpected(std::move(made.error()));
    auto shared = std::make_shared<const engine::RgbaImage>(std::move(*made));
    if (retention == SourceRetention::Transient) return shared;
    auto stored = with_session(app, [&](Session& session) {
        retain_source_image(preview_source_cache(session), key, shared, kPreviewSourceCapacity);
    });
    if (!stored) return std::unexpected(std::move(stored.error()));
    return shared;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> full_document_proxy_size(
    const AppHooks& app, std::string_view image_id, const fs::path& document,
    const SourceDevelopOptions& options) {
    auto source = document_source(app, image_id, document, options);
    const std::optional<fs::path> folder = proxies_dir(app);
    if (!source || !folder) return std::nullopt;
    return probe_proxy_file(*folder, source->full_key);
}

std::expected<SharedImage, std::string> decode_full_document(const AppHooks& app,
                                                             std::string_view image_id,
                                                             const fs::path& document,
                                                             const SourceDevelopOptions& options) {
    auto source = document_source(app, image_id, document, options);
    if (!source) return std::unexpected(std::move(source.error()));
    const std::string_view kind = source->stack ? "stack" : "pano";
    // Full-source keys begin "file|", which keeps them to their half of the cache.
    const std::string key = fmt::format("file|{}|{}", kind, source->full_key);
    auto cached = with_session(app, [&](Session& session) {
        return cache_get_and_mark_used(full_source_cache(session), key);
    });
    if (!cached) return std::unexpected(std::move(cached.error()));
    if (*cached) return std::move(**cached);
    // The proxy file outlives the session: its key holds the recipe's text and the frames' files,
    // and the change count through the cache text.
    auto made = make_document_picture(
        app, image_id, document, *source, 0, source->full_text,
        source->stack ? full_frame_decode(options) : pano_full_frame_decode(options));
    if (!made) return std::unexpected(std::move(made.error()));
    auto shared = std::make_shared<const engine::RgbaImage>(std::move(*made));
    auto stored = with_session(app, [&](Session& session) {
        retain_source_image(full_source_cache(session), key, shared, kFullSourceCapacity);
    });
    if (!stored) return std::unexpected(std::move(stored.error()));
    return shared;
}

// ---- canceled and failed stitches ----

namespace {

struct StitchMemos {
    std::mutex failure_mutex;
    std::unordered_map<std::string, std::string> failures;
};

StitchMemos& stitch_memos() {
    static StitchMemos memos;
    return memos;
}

}  // namespace

void remember_stitch_failure(const std::string& key,
                             const std::expected<void, std::string>& outcome) {
    if (!outcome && outcome.error() == kStitchCanceledText) return;
    StitchMemos& memos = stitch_memos();
    std::lock_guard lock(memos.failure_mutex);
    if (outcome || engine::is_out_of_memory_text(outcome.error())) {
        memos.failures.erase(key);
        return;
    }
    memos.failures[key] = outcome.error();
}

std::optional<std::string> stitch_failure_memo(const std::string& key) {
    StitchMemos& memos = stitch_memos();
    std::lock_guard lock(memos.failure_mutex);
    const auto found = memos.failures.find(key);
    if (found == memos.failures.end()) return std::nullopt;
    return found->second;
}

std::string stitch_failure_text(std::string_view failure) {
    return fmt::format(
        "this stitch failed earlier and will not retry until its recipe or frames change: {}",
        failure);
}

// ---- the resume commands ----

namespace {

CommandTask answered_null() {
    co_return CommandValue::null();
}

}  // namespace

CommandTask task_resume_pano_stitch(CallMessage message) {
    auto id = ResumePanoStitchArgs::read<"imageId">(message);
    if (!id) return queued_error(std::move(id.error()));
    forget_canceled_stitch(*id);
    return answered_null();
}

CommandTask task_resume_stack_merge(CallMessage message) {
    auto id = ResumeStackMergeArgs::read<"imageId">(message);
    if (!id) return queued_error(std::move(id.error()));
    forget_canceled_merge(*id);
    forget_set_aside_stack_merge(*id);
    return answered_null();
}

namespace {

// The preview road's sources open stack and panorama documents through these.
[[maybe_unused]] const bool kCompositeOpenersSet = [] {
    set_composite_openers(CompositeOpeners{&open_document_preview, &decode_full_document});
    return true;
}();

}  // namespace

}  // namespace tervix::app
