// Opening a photograph's source for preview-side work: the picture fitted to a preview edge,
// decoded reduced (DCT-scaled JPEG, half-size RAW) and never whole, answered from the session's
// preview-source cache when the same source, develop options and edge were opened before; and the
// full-size source of the 1:1 view, kept in the session's full-size cache. No lock is held while
// pixels are decoded.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/lib/frame/command_call.h"
#include "app/lib/library/session.h"
#include "app/lib/preview/source_identity.h"
#include "io/decode_core.h"

namespace tervix::app {

// Preview edges are clamped to this range.
inline constexpr std::uint64_t kMinPreviewEdge = 512;
inline constexpr std::uint64_t kMaxPreviewEdge = 4096;

std::uint64_t clamp_preview_edge(std::uint64_t edge);

// The decoder's options for the image-source node's develop options.
io::ImageDecodeOptions decode_options_of(const SourceDevelopOptions& options);

// "{identity}|preview{edge}".
std::string preview_cache_key(std::string_view identity, std::uint64_t edge);

// "no photograph is open yet"
inline constexpr std::string_view kNoPhotographOpenText = "no photograph is open yet";
// "no file is known for photograph {}; open its folder once and try again"
std::string no_known_file_text(std::string_view image_id);

// The answer kind of a decoder's failure (app/lib/frame/failure_kinds.h): unsupported for a format
// the decoders do not read, damaged for a broken or short file, missing for a file that is not
// there, memory for a memory refusal, unreadable for any other read failure.
std::string_view image_failure_kind(const io::ImageIoError& error);
// The decoder's failure in the words a photographer reads (io::decode_failure_words: no codec
// prefix, the OpenEXR reader's texts as sentences; a memory refusal beyond the whole budget as
// io::beyond_memory_words says it), with its kind noted on the thread for the command's answer.
std::string noted_decode_failure(const io::ImageIoError& error);
// True for the text of a memory refusal: the budget's own texts (engine::is_out_of_memory_text)
// and the words of a picture beyond the whole budget (io::is_beyond_memory_text). A render that
// meets one is tried again smaller, where a reduced decode may still fit.
bool is_memory_refusal_text(std::string_view text);

// Stack documents and panorama recipes ("stack", "tervixstack", "pano" in any case), composites
// made from other files.
bool is_composite_document(const std::filesystem::path& path);

// Whether a decoded preview source is kept in the session's preview-source cache: renders for the
// grid and the side panes pass through without evicting the edited photograph's source.
enum class SourceRetention { Keep, Transient };

// What opens a stack or panorama document (the render road's merges and stitches): its
// preview-size picture and its full-size one. The render road sets them as the program's
// libraries load; without them a composite document answers kNoCompositeOpenersText.
struct CompositeOpeners {
    std::expected<SharedImage, std::string> (*preview)(const AppHooks& app,
                                                       std::string_view image_id,
                                                       const std::filesystem::path& document,
                                                       const SourceDevelopOptions& options,
                                                       std::uint64_t edge,
                                                       SourceRetention retention) = nullptr;
    std::expected<SharedImage, std::string> (*full)(const AppHooks& app, std::string_view image_id,
                                                    const std::filesystem::path& document,
                                                    const SourceDevelopOptions& options) = nullptr;
};
inline constexpr std::string_view kNoCompositeOpenersText =
    "stack and panorama documents cannot be opened in this program";
void set_composite_openers(const CompositeOpeners& openers);
const CompositeOpeners& composite_openers();

// The source fitted to the clamped edge (shared): from the preview-source cache (the debug line
// "decoded cache HIT preview@{edge} {id}"), else decoded from the file the session lists, else
// from the catalog's record of the photograph (then entered in the session's table), fitted while
// decoding and cached (the debug line "decoded cache MISS preview@{edge} {id}: decoded {w}x{h} in
// {ms}ms"). Fails with the texts above, "session lock poisoned" or the decoder's text (whose
// kind is noted on the thread).
std::expected<SharedImage, std::string> open_preview_source(
    const AppHooks& app, std::string_view image_id, const SourceDevelopOptions& options,
    std::uint64_t edge, SourceRetention retention = SourceRetention::Keep);

// The full-resolution source, from the full-size cache or a whole decode of the photograph's file.
std::expected<SharedImage, std::string> decode_full_source(const AppHooks& app,
                                                           std::string_view image_id,
                                                           const SourceDevelopOptions& options);

}  // namespace tervix::app
