// Stack and panorama documents as picture sources: the merge of a stack's frames at preview or
// full size (kept in the session's source caches, and at full size in a proxy file, under a key
// that changes with the manifest, its frames and the develop options), the stitch of a panorama's
// frames likewise, and the marks and memos that keep a canceled or failed stitch from starting
// again on its own. A stack's frames are decoded in batches within the memory budget
// (merge_stack), a panorama's one at a time; no lock is held while pixels are decoded or merged.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "app/lib/library/session.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/render/session_jobs.h"
#include "app/lib/stacks/stack_exposure.h"
#include "engine/buffers.h"

namespace tervix::app {

// ---- keys ----

// The key of a document's pictures: the manifest's text, its members' names, lengths and
// modification times (make_proxy_key), the develop options and the session's change count of the
// document. Any of them changing makes it another picture.
std::string document_source_key(const std::filesystem::path& document,
                                const std::vector<std::string>& members,
                                const SourceDevelopOptions& options, std::uint64_t generation);

// The generation of the stitching pipeline: a new pipeline takes a new text, so that panoramas
// cached by an older one no longer match. And the fixed long-side figure the key carries.
inline constexpr std::string_view kPanoPipelineText = "register2048-aspect-seams-lens-moved";
inline constexpr int kPanoFullKeyEdge = 8000;
// The full-size key of a panorama: "pano|full|{pipeline}|8000|{id}|wb{}|mat{}|hl{}|dq{}|cs{}" with
// the photograph's develop options. Its proxy file, its full-size cache entry and its stitch
// failures are kept under this text joined to the recipe's and the frames' identity.
std::string pano_full_cache_key(std::string_view image_id, const SourceDevelopOptions& options);

// The session's change count of the document (0 when none was counted).
std::uint64_t document_generation(const Session& session, std::string_view image_id);

// A panorama frame for a preview stitch: decoded as the editor's preview at the asked long side,
// but never below 2048 so the stitch has detail enough to match frames, and fitted to that side.
// A failure is the decoder's display text.
inline constexpr std::uint64_t kFittedPreviewMinEdge = 2048;
std::expected<engine::RgbaImage, std::string> decode_preview_fitted(
    const std::filesystem::path& path, const io::ImageDecodeOptions& options, std::uint64_t edge);

// The merge of a stack's frames is merge_stack (app/lib/stacks/stack_merge.h).

// The text a merged stack's preview proxy is keyed by (with the stack's file and frames):
// "stack|linear-jpeg-v2|preview<edge>|<develop text>".
std::string stack_preview_proxy_text(std::string_view image_id,
                                     const SourceDevelopOptions& options, std::uint64_t edge);

// The text a stitched panorama's preview proxy is keyed by (with the recipe's file and frames):
// "pano|preview|<stitch version>|<edge>|<develop text>".
std::string pano_preview_proxy_text(std::string_view image_id,
                                    const SourceDevelopOptions& options, std::uint64_t edge);

// The preview-size picture of a stack document: from the preview-source cache under its key (the
// debug line "stack preview HIT {id}"), else its proxy file (stack_preview_proxy_text), else
// merged from its frames' fitted preview decodes through run_stack_merge (progress, cancel,
// set-aside) and stored as the proxy; cached unless transient. A panorama answers with its
// remembered failure or its cancel mark ("Stitch canceled") first; otherwise it runs as the
// operation "stitch-<n>" with its detail events, its picture read from its proxy file
// (pano_preview_proxy_text) or stitched from the same decodes within the edge and stored as one.
std::expected<SharedImage, std::string> open_document_preview(
    const AppHooks& app, std::string_view image_id, const std::filesystem::path& document,
    const SourceDevelopOptions& options, std::uint64_t edge, SourceRetention retention);
// The full-size picture of a document: from the full-size cache, else its proxy file (reused while
// its key holds), else merged or stitched at full size and stored as the new proxy; a panorama's
// remembered failure and cancel mark answer before its proxy is read.
std::expected<SharedImage, std::string> decode_full_document(const AppHooks& app,
                                                             std::string_view image_id,
                                                             const std::filesystem::path& document,
                                                             const SourceDevelopOptions& options);
// The size of the document's full-size proxy file while its key holds (the members' files and
// the develop options unchanged); none without a usable proxy. Reads 16 bytes; merges nothing.
std::optional<std::pair<std::uint32_t, std::uint32_t>> full_document_proxy_size(
    const AppHooks& app, std::string_view image_id, const std::filesystem::path& document,
    const SourceDevelopOptions& options);

// ---- failed stitches (a cancelled stitch is noted beside the stitch jobs) ----

// Records a stitch's outcome under its key: a success or a memory shortage removes the key, the
// exact "Stitch canceled" leaves the memo as it is, any other failure is kept.
void remember_stitch_failure(const std::string& key, const std::expected<void, std::string>& outcome);
// The failure kept for the key, none when it holds none.
std::optional<std::string> stitch_failure_memo(const std::string& key);
// "this stitch failed earlier and will not retry until its recipe or frames change: {failure}"
std::string stitch_failure_text(std::string_view failure);

}  // namespace tervix::app
