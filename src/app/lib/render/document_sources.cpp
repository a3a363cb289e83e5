#include "app/lib/render/document_sources.h"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "app/args.h"
#include "app/lib/render/document_commands.h"
#include "app/lib/library/library_frame.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/preview/merge_marks.h"
#include "app/lib/preview/preview_log.h"
#include "app/lib/render/pano_documents.h"
#include "app/lib/render/pano_proxy.h"
#include "app/lib/render/stack_documents.h"
#include "app/proxy_files.h"
#include "engine/memory.h"
#include "engine/stack.h"
#include "engine/stack_align.h"
#include "io/image_decode.h"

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

std::uint64_t document_generation(const Session& session, std::string_view image_id) {
    const auto found = session.source_generation_table.find(std::string(image_id));
    return found == session.source_generation_table.end() ? 0 : found->second;
}

// ---- the stack merge ----

std::string unknown_stack_mode_text(std::string_view mode) {
    return fmt::format("unknown stack mode {}; the modes are hdr, mean, median, max and min", mode);
}

std::string no_readable_frame_text(const fs::path& document) {
    return fmt::format("no frame of {} could be read", document.string());
}

namespace {

// The median's band buffers are held to this many bytes.
constexpr std::uint64_t kMedianBandBudget = 256ull << 20;

}  // namespace

std::expected<engine::RgbaImage, std::string> merge_stack_frames(
    const StackManifest& manifest, const fs::path& folder, const fs::path& document,
    const FrameDecode& decode, const StackMergeCallbacks& callbacks) {
    const auto mode = engine::stack_mode_from_name(manifest.mode);
    if (!mode) return std::unexpected(unknown_stack_mode_text(manifest.mode));
    // A hand-edited manifest may name anything: only files of the document's own folder are read.
    for (const std::string& member : manifest.members) {
        if (auto plain = check_plain_file_name(member); !plain) return std::unexpected(plain.error());
    }
    const bool hdr = *mode == engine::StackMode::Hdr;
    const std::uint64_t frames = manifest.members.size();
    const auto before = [&]() -> std::expected<void, std::string> {
        return callbacks.before_frame ? callbacks.before_frame() : std::expected<void, std::string>{};
    };
    const auto frame_path = [&](std::uint64_t slot) { return folder / manifest.members[slot]; };

    // The first pass: the first frame that decodes sets the size (and, when aligning, the
    // reference); every frame's offset is found, and its samples taken for "hdr", whose exposures
    // must be known before any frame is added; the other modes add band 0 on the way.
    std::optional<engine::StackAccumulator> merge;
    std::vector<std::uint64_t> kept;
    std::vector<engine::StackOffset> offsets;
    std::vector<std::vector<float>> samples;
    std::uint64_t missing = 0;
    std::uint64_t done = 0;
    std::uint64_t pass = 1;
    std::uint64_t passes = 1;
    std::uint64_t total = frames;
    const auto report = [&] {
        if (callbacks.progress) {
            callbacks.progress(StackMergeReport{done, total, pass, passes, missing});
        }
    };
    for (std::uint64_t slot = 0; slot < frames; ++slot) {
        if (auto go = before(); !go) return std::unexpected(std::move(go.error()));
        auto frame = decode(frame_path(slot));
        ++done;
        if (frame && !merge && frame->width > 0 && frame->height > 0) {
            merge = engine::StackAccumulator::create(*frame, *mode, manifest.align, frames,
                                                     kMedianBandBudget);
            passes = merge->band_count() + (hdr ? 1 : 0);
            total = frames * passes;
        }
        const auto offset = frame && merge ? merge->frame_offset(*frame) : std::nullopt;
        if (!offset) {
            ++missing;
            report();
            continue;
        }
        kept.push_back(slot);
        offsets.push_back(*offset);
        if (hdr) {
            samples.push_back(engine::stack_luma_samples(*frame));
        } else {
            merge->add_frame(slot, *frame, *offset, std::nullopt);
        }
        report();
    }
    if (!merge) return std::unexpected(no_readable_frame_text(document));

    std::vector<float> exposures(kept.size(), 1.0f);
    if (hdr) {
        const auto estimated = engine::estimate_stack_exposures(
            samples, [](std::string_view) {}, [] { return false; });
        if (estimated) exposures = *estimated;
        samples.clear();
    }
    // Later passes decode the kept frames again, one at a time.
    const auto add_kept = [&]() -> std::expected<void, std::string> {
        ++pass;
        done += frames - kept.size();  // the frames left out count as read at once
        for (std::size_t k = 0; k < kept.size(); ++k) {
            if (auto go = before(); !go) return go;
            auto frame = decode(frame_path(kept[k]));
            if (!frame) return std::unexpected(std::move(frame.error()));
            merge->add_frame(kept[k], *frame, offsets[k],
                             hdr ? std::optional<float>(exposures[k]) : std::nullopt);
            ++done;
            report();
        }
        return {};
    };
    if (hdr) {
        if (auto added = add_kept(); !added) return std::unexpected(std::move(added.error()));
    }
    const std::uint64_t bands = merge->band_count();
    merge->finish_band();
    for (std::uint64_t band = 1; band < bands; ++band) {
        merge->begin_band(band);
        if (auto added = add_kept(); !added) return std::unexpected(std::move(added.error()));
        merge->finish_band();
    }
    return std::move(*merge).output();
}

namespace {

// The frames' decoders: fitted previews (the stack-member form, which keeps a memory refusal as
// the frame's own failure) or whole decodes.
FrameDecode preview_frame_decode(const SourceDevelopOptions& options, std::uint64_t edge) {
    return [opts = decode_options_of(options), edge](const fs::path& path)
               -> std::expected<engine::RgbaImage, std::string> {
        auto decoded = io::decode_preview_strict(path, opts, edge);
        if (!decoded) return std::unexpected(decoded.error().fmt());
        return std::move(*decoded);
    };
}

FrameDecode full_frame_decode(const SourceDevelopOptions& options) {
    return [opts = decode_options_of(options)](
               const fs::path& path) -> std::expected<engine::RgbaImage, std::string> {
        auto decoded = io::decode_stack_member(path, opts);
        if (!decoded) return std::unexpected(decoded.error().fmt());
        return std::move(*decoded);
    };
}

std::string pano_not_built_text(const fs::path& document) {
    return fmt::format("stitching panoramas is not built yet: {}", document.string());
}

// What a render of a panorama answers before stitching: the cancel mark or a remembered failure.
std::expected<void, std::string> pano_render_gate(const AppHooks& app, std::string_view image_id,
                                                  const std::string& key) {
    const std::uint64_t generation =
        with_session(app, [&](Session& session) { return document_generation(session, image_id); })
            .value_or(0);
    if (stitch_cancel_marked(image_id, generation)) {
        return std::unexpected(std::string(kStitchCanceledText));
    }
    if (auto failed = stitch_failure_memo(key)) return std::unexpected(stitch_failure_text(*failed));
    return {};
}

// A panorama's picture: the cancel mark or a remembered failure answers first, else the stitch's
// seam.
std::expected<SharedImage, std::string> stitched_panorama(const AppHooks& app,
                                                          std::string_view image_id,
                                                          const fs::path& document,
                                                          const SourceDevelopOptions& options) {
    auto manifest = load_pano_manifest_file(document);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    const std::string key = document_source_key(document, manifest->members, options, 0);
    if (auto gate = pano_render_gate(app, image_id, key); !gate) {
        return std::unexpected(std::move(gate.error()));
    }
    return std::unexpected(pano_not_built_text(document));
}

// The stack's manifest, its picture key and the number the session keeps for it.
struct StackSource {
    StackManifest manifest;
    std::string key;
    std::uint64_t generation = 0;
};
std::expected<StackSource, std::string> stack_source(const AppHooks& app,
                                                     std::string_view image_id,
                                                     const fs::path& document,
                                                     const SourceDevelopOptions& options) {
    auto manifest = read_stack_manifest(document);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    auto generation = with_session(
        app, [&](Session& session) { return document_generation(session, image_id); });
    if (!generation) return std::unexpected(std::move(generation.error()));
    std::string key = document_source_key(document, manifest->members, options, *generation);
    return StackSource{std::move(*manifest), std::move(key), *generation};
}

std::expected<engine::RgbaImage, std::string> run_document_merge(
    const AppHooks& app, std::string_view image_id, const fs::path& document,
    const StackManifest& manifest, bool preview, const FrameDecode& decode) {
    const StackNumber number = [id = std::string(image_id)](const Session& session) {
        return std::optional<std::uint64_t>(document_generation(session, id));
    };
    const fs::path folder = document_folder(document);
    return run_stack_merge(app, image_id, document, preview, number,
                           [&](const StackMergeCallbacks& callbacks) {
                               return merge_stack_frames(manifest, folder, document, decode,
                                                         callbacks);
                           });
}

}  // namespace

std::expected<SharedImage, std::string> open_document_preview(
    const AppHooks& app, std::string_view image_id, const fs::path& document,
    const SourceDevelopOptions& options, std::uint64_t edge, SourceRetention retention) {
    if (!is_stack_document(document)) return stitched_panorama(app, image_id, document, options);
    auto source = stack_source(app, image_id, document, options);
    if (!source) return std::unexpected(std::move(source.error()));
    const std::string key = fmt::format("stack|{}|preview{}", source->key, edge);
    auto cached = with_session(app, [&](Session& session) {
        return cache_get_and_mark_used(preview_source_cache(session), key);
    });
    if (!cached) return std::unexpected(std::move(cached.error()));
    if (*cached) {
        debug_log(app, [&] { return fmt::format("stack preview HIT {}", image_id); });
        return std::move(**cached);
    }
    auto merged = run_document_merge(app, image_id, document, source->manifest, true,
                                     preview_frame_decode(options, edge));
    if (!merged) return std::unexpected(std::move(merged.error()));
    auto shared = std::make_shared<const engine::RgbaImage>(std::move(*merged));
    if (retention == SourceRetention::Transient) return shared;
    auto stored = with_session(app, [&](Session& session) {
        retain_source_image(preview_source_cache(session), key, shared, kPreviewSourceCapacity);
    });
    if (!stored) return std::unexpected(std::move(stored.error()));
    return shared;
}

std::expected<SharedImage, std::string> decode_full_document(const AppHooks& app,
                                                             std::string_view image_id,
                                                             const fs::path& document,
                                                             const SourceDevelopOptions& options) {
    if (!is_stack_document(document)) return stitched_panorama(app, image_id, document, options);
    auto source = stack_source(app, image_id, document, options);
    if (!source) return std::unexpected(std::move(source.error()));
    // Full-source keys begin "file|", which keeps them to their half of the cache.
    const std::string key = fmt::format("file|stack|{}", source->key);
    auto cached = with_session(app, [&](Session& session) {
        return cache_get_and_mark_used(full_source_cache(session), key);
    });
    if (!cached) return std::unexpected(std::move(cached.error()));
    if (*cached) return std::move(**cached);
    const std::string cache_text =
        fmt::format("stack|wb{}|mat{}|hl{}|dq{}|cs{}", options.camera_wb, options.camera_matrix,
                    options.highlights, options.demosaic, options.sharpening);
    auto merged = render_pano_through_proxy(app, document, source->manifest.members, cache_text, [&] {
        return run_document_merge(app, image_id, document, source->manifest, false,
                                  full_frame_decode(options));
    });
    if (!merged) return std::unexpected(std::move(merged.error()));
    auto shared = std::make_shared<const engine::RgbaImage>(std::move(*merged));
    auto stored = with_session(app, [&](Session& session) {
        retain_source_image(full_source_cache(session), key, shared, kFullSourceCapacity);
    });
    if (!stored) return std::unexpected(std::move(stored.error()));
    return shared;
}

// ---- canceled and failed stitches ----

namespace {

struct StitchMemos {
    std::mutex cancel_mutex;
    std::unordered_map<std::string, std::uint64_t> canceled;
    std::mutex failure_mutex;
    std::unordered_map<std::string, std::string> failures;
};

StitchMemos& stitch_memos() {
    static StitchMemos memos;
    return memos;
}

}  // namespace

void mark_canceled_stitch(std::string_view image_id, std::uint64_t stamp) {
    StitchMemos& memos = stitch_memos();
    std::lock_guard lock(memos.cancel_mutex);
    memos.canceled[std::string(image_id)] = stamp;
}

bool stitch_cancel_marked(std::string_view image_id, std::uint64_t stamp) {
    StitchMemos& memos = stitch_memos();
    std::lock_guard lock(memos.cancel_mutex);
    const auto found = memos.canceled.find(std::string(image_id));
    if (found == memos.canceled.end()) return false;
    if (found->second == stamp) return true;
    memos.canceled.erase(found);
    return false;
}

void forget_canceled_stitch(std::string_view image_id) {
    StitchMemos& memos = stitch_memos();
    std::lock_guard lock(memos.cancel_mutex);
    memos.canceled.erase(std::string(image_id));
}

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
    auto id = command_arg_string(argument(message, "imageId"));
    if (!id) return queued_error(std::move(id.error()));
    forget_canceled_stitch(*id);
    return answered_null();
}

CommandTask task_resume_stack_merge(CallMessage message) {
    auto id = command_arg_string(argument(message, "imageId"));
    if (!id) return queued_error(std::move(id.error()));
    forget_canceled_merge(*id);
    forget_set_aside_stack_merge(*id);
    return answered_null();
}

}  // namespace tervix::app
