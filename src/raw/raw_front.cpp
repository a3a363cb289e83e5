/*
 * Turns the bytes of a RAW file into 16-bit RGB samples, or answers size and memory questions
 * without developing it. The develop path normalises the options, prepares the file (retrying at
 * full size when half size fails), decodes again with the options that preparation settled on, and
 * averages the result if the retry was used. The memory probe goes through the same preparation,
 * so its figure accounts for the same retry. A small TIFF reader looks at the first directory on
 * its own, to word refusals and to size VC-5 files without the decoders.
 */
#include "raw/raw_front.h"

#include <algorithm>
#include <limits>
#include <new>
#include <variant>
#include <vector>

#include "base/byte_view.h"
#include "rawdec/develop.h"
#include "rawdec/dispatch.h"
#include "rawdec/finish_pixel.h"

namespace tervix::raw {

namespace {

using rawdec::PreparedRaw;
using rawdec::RawdecError;

constexpr std::uint32_t kFrontLinearRaw = 34892;
constexpr std::uint16_t kTagImageWidth = 256;
constexpr std::uint16_t kTagImageLength = 257;
constexpr std::uint16_t kTagCompression = 259;
constexpr std::uint32_t kCompressionVc5 = 9;
// An entry is a tag (2 bytes), a field type (2), a count (4) and a value or offset (4), hence the
// offsets +0, +2 and +8 used in first_directory.
constexpr std::uint64_t kIfdEntryBytes = 12;
constexpr std::string_view kBadAllocLabel = "RAW develop";

// Runs a decoding step; whatever it raises becomes an error value: a memory refusal keeps its
// memory error, anything else is data the develop could not read. The damaged phrase is carried
// as a constant, so the result is built at the boundary as a RawError.
template <class Work>
auto guarded(Work&& work) -> std::expected<typename decltype(work())::value_type, RawError> {
    // The work must return a std::expected, whose value type becomes the result's. Both ways of
    // failing, an error value and an exception, leave here as a RawError, so callers have a single
    // result to test.
    try {
        auto result = work();
        // A JPEG or PNG file is no RAW data: "not a TIFF", the refusal on which callers try the
        // decoders of other formats.
        if (!result && rawdec::refuses_another_picture_format(result.error())) {
            // Tested ahead of from_rawdec, whose general mapping would carry the decoder's own
            // reason instead of this exact phrase.
            return std::unexpected(RawError::not_supported("not a TIFF"));
        }
        if (!result) return std::unexpected(RawError::from_rawdec(result.error()));
        return std::move(*result);
    } catch (const engine::MemoryError& e) {
        return std::unexpected(RawError::from_memory(e));
    } catch (const std::bad_alloc&) {
        return std::unexpected(
            RawError::from_memory(engine::MemoryError::alloc_failed(kBadAllocLabel)));
    } catch (...) {
        // The text of the exception is dropped; only the fixed phrase goes on.
        return std::unexpected(RawError::damaged(kDevelopStopped));
    }
}

// The VC-5 wording: a refusal of a VC-5 DNG reads "GoPro GPR: {}". Damaged data reads as every
// reader's damage does ("damaged RAW data: {}"), so that a damaged GPR is not taken for a file of a
// kind not developed here.
RawError worded(RawError error, std::span<const std::uint8_t> bytes) {
    // The kind is tested first, so the directory is parsed only for a refusal. Memory, cancel and
    // damage errors pass through unchanged, even for a VC-5 file.
    if (error.kind == RawError::Kind::NotSupported && is_vc5_dng(bytes)) {
        return RawError::gpr(error.text);
    }
    return error;
}

// The first directory's entries as (tag, one value), or none when they leave the bytes.
struct FirstEntry {
    std::uint16_t tag = 0;
    std::uint32_t value = 0;
};
// All or nothing: one entry that runs past the end discards those already read, and is_vc5_dng
// then answers false. A directory with a count of zero gives an empty list, not none.
std::optional<std::vector<FirstEntry>> first_directory(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8) return std::nullopt;
    bool little = false;
    // Only the classic TIFF signature with the number 42 passes, in either byte order; BigTIFF,
    // which carries 43, gives none.
    if (bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 0x2A && bytes[3] == 0) {
        little = true;
    } else if (!(bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && bytes[3] == 0x2A)) {
        return std::nullopt;
    }
    const base::ByteView view{bytes, little};
    // Dereferenced without a test because the size check above guarantees bytes 4 to 7. The offset
    // read here comes from the file and may point anywhere, so the count that follows is tested.
    const std::uint64_t ifd = *view.u32(4);
    const auto count = view.u16(ifd);
    if (!count) return std::nullopt;
    std::vector<FirstEntry> entries;
    // The count is 16 bits wide, so a file can make this reserve at most 65535 entries.
    entries.reserve(*count);
    for (std::uint64_t i = 0; i < *count; ++i) {
        // Cannot wrap: a 32-bit offset plus at most 65535 entries of 12 bytes stays far inside 64
        // bits. The check below covers the whole entry, which is what allows the unchecked reads
        // after it.
        const std::uint64_t at = ifd + 2 + i * kIfdEntryBytes;
        if (!view.has(at, kIfdEntryBytes)) return std::nullopt;
        const std::uint16_t type = *view.u16(at + 2);
        std::uint32_t value = 0;
        // Short values sit at the start of the four-byte field, so the width read must follow the
        // type. A big-endian 16-bit 9 is stored as 00 09 00 00: read as 16 bits it gives 9, read
        // as 32 bits it would give 589824.
        if (type == 1 || type == 7) {
            value = *view.u8(at + 8);
        } else if (type == 3) {
            value = *view.u16(at + 8);
        } else {
            value = *view.u32(at + 8);
        }
        entries.push_back({*view.u16(at), value});
    }
    return entries;
}

// With a duplicated tag the earliest entry wins.
std::optional<std::uint32_t> first_value(const std::vector<FirstEntry>& entries,
                                         std::uint16_t tag) {
    for (const FirstEntry& e : entries) {
        if (e.tag == tag) return e.value;
    }
    return std::nullopt;
}

std::expected<std::uint64_t, RawError> memory_error(engine::MemoryError e) {
    return std::unexpected(RawError::from_memory(std::move(e)));
}

}  // namespace

RawDevelopOptions develop_settings(const RawDevelopOptions& caller) {
    RawDevelopOptions o = caller;
    // An unrecognised highlight value is not refused; it silently becomes 0.
    o.highlights = caller.highlights == rawdec::kHighlightBlend ? rawdec::kHighlightBlend : 0;
    o.demosaic = -1;
    o.camera_matrix = true;
    return o;
}

std::expected<PreparedRaw, RawError> prepare_raw_file(std::span<const std::uint8_t> bytes,
                                                      const RawDevelopOptions& options) {
    RawDevelopOptions settings = develop_settings(options);
    auto first = guarded([&] { return rawdec::prepare_develop(bytes, settings); });
    if (first) {
        // The settings travel with the prepared file: develop_raw_file_view decodes with these
        // options, not with the caller's, so both passes agree on half size.
        first->options = settings;
        first->half_size_fallback = false;
        return first;
    }
    // Any failure of the half-size attempt leads here, a memory refusal or damage included, not
    // just an unsupported half size.
    if (settings.half_size) {
        settings.half_size = false;
        auto second = guarded([&] { return rawdec::prepare_develop(bytes, settings); });
        if (second) {
            // After a fallback the options say full size, and half_size_fallback alone records
            // that the caller wanted half. Code that needs the final dimensions has to look at
            // both.
            second->options = settings;
            second->half_size_fallback = true;
            return second;
        }
    }
    return std::unexpected(worded(std::move(first.error()), bytes));
}

std::expected<rawdec::DevelopedRaw, RawdecError> decode_and_develop(
    std::span<const std::uint8_t> bytes, const RawDevelopOptions& settings,
    rawdec::CancelFlag cancel) {
    // Taken before the second preparation, so that its time can count in the reported durations.
    const auto started = rawdec::DevelopClock::now();
    if (rawdec::cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
    auto prepared = rawdec::prepare_develop(bytes, settings);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    return rawdec::develop_raw(bytes, *prepared, settings, cancel, started);
}

// Codings that already carry three colours are ruled out first, then the LinearRaw frame. A
// LinearRaw frame with one sample per pixel therefore still counts as a mosaic.
bool develops_mosaic(const PreparedRaw& p) {
    const auto& c = p.frame.coding;
    if (std::holds_alternative<rawdec::coding::CanonSraw>(c) ||
        std::holds_alternative<rawdec::coding::SonyYcc>(c) ||
        std::holds_alternative<rawdec::coding::NikonSmall>(c) ||
        std::holds_alternative<rawdec::coding::CoolscanRgb>(c) ||
        std::holds_alternative<rawdec::coding::SonyPixelShift>(c)) {
        return false;
    }
    if (const auto* kodak = std::get_if<rawdec::coding::KodakHeaderless>(&c)) {
        // Kinds 0, 1, 4 and 5 are ruled out; kinds 2, 3 and above 5 go on to the photometric test.
        if (kodak->kind < 2 || kodak->kind == 4 || kodak->kind == 5) return false;
    }
    return !(p.frame.photometric == kFrontLinearRaw && p.frame.samples_per_pixel == 3);
}

std::expected<RawDevelopView, RawError> develop_raw_file_view(std::span<const std::uint8_t> bytes,
                                                              const RawDevelopOptions& options,
                                                              rawdec::CancelFlag cancel,
                                                              std::array<double, 3>* durations) {
    if (rawdec::cancel_requested(cancel)) return std::unexpected(RawError::canceled());
    const auto prepared = prepare_raw_file(bytes, options);
    if (!prepared) return std::unexpected(prepared.error());
    // The first preparation supplies only the options, the fallback flag and the mosaic answer;
    // the samples come from this second pass over the bytes.
    auto developed = guarded([&] { return decode_and_develop(bytes, prepared->options, cancel); });
    if (!developed) return std::unexpected(worded(std::move(developed.error()), bytes));
    // Written only after a successful develop; on an error the caller's array keeps its old
    // contents.
    if (durations != nullptr) {
        *durations = {developed->prepare_seconds, developed->unpack_seconds,
                      developed->develop_seconds};
    }
    RawDevelopView view;
    view.highlight_gain = developed->highlight_gain;
    view.mosaic = develops_mosaic(*prepared);
    view.width = developed->width;
    view.height = developed->height;
    view.developed = std::move(developed->samples);
    // Set after the move above, so that it points into the storage the view now owns.
    view.samples = {view.developed.data(), view.developed.size()};
    if (prepared->half_size_fallback) {
        // The order matters: the average reads the full-size samples with the full dimensions, so
        // the storage is released and the size halved only afterwards. Odd sizes round down, 4001
        // becoming 2000.
        view.averaged = rawdec::average_half_size(view.samples, view.width, view.height);
        view.developed = {};
        view.samples = view.averaged;
        view.width /= 2;
        view.height /= 2;
    }
    return view;
}

std::expected<RawDevelopOutput, RawError> develop_raw_file(std::span<const std::uint8_t> bytes,
                                                           const RawDevelopOptions& options,
                                                           rawdec::CancelFlag cancel,
                                                           std::array<double, 3>* durations) {
    auto view = develop_raw_file_view(bytes, options, cancel, durations);
    if (!view) return std::unexpected(std::move(view.error()));
    return output_of(std::move(*view));
}

RawDevelopOutput output_of(RawDevelopView view) {
    RawDevelopOutput out;
    out.width = view.width;
    out.height = view.height;
    out.highlight_gain = view.highlight_gain;
    out.mosaic = view.mosaic;
    // Equal pointers mean that the samples are the develop's own array, which can change owner
    // without a copy. Averaged samples live in a std::vector, which an OwnedArray cannot take
    // over, so they are copied.
    if (view.samples.data() == view.developed.data()) {
        out.samples = std::move(view.developed);
        return out;
    }
    auto copy = engine::alloc_unbudgeted_uninit<std::uint16_t>(view.samples.size());
    if (!copy) throw engine::MemoryError::alloc_failed(engine::kWorkingBuffersLabel);
    std::copy(view.samples.begin(), view.samples.end(), copy->begin());
    out.samples = std::move(*copy);
    return out;
}

std::expected<RawDevelopOutput, RawError> develop_raw_file_simple(
    std::span<const std::uint8_t> bytes, const RawDevelopOptions& options) {
    return develop_raw_file(bytes, options);
}

std::expected<RawDevelopOutput, RawError> develop_raw_file_cancelable(
    std::span<const std::uint8_t> bytes, const RawDevelopOptions& options,
    rawdec::CancelFlag cancel) {
    return develop_raw_file(bytes, options, cancel);
}

std::expected<RawDevelopOutput, RawError> develop_raw_full_default(
    std::span<const std::uint8_t> bytes) {
    return develop_raw_file(bytes, rawdec::kDefaultDevelopOptions);
}

std::expected<RawDevelopOutput, RawError> develop_raw_half_default(
    std::span<const std::uint8_t> bytes) {
    return develop_raw_file(bytes, rawdec::kHalfSizeDevelopOptions);
}

std::expected<FrameSize, RawError> raw_frame_size(std::span<const std::uint8_t> bytes) {
    // A VC-5 file whose first directory lacks a width or a length gives no size here and goes on
    // to the full preparation.
    if (auto gpr = gpr_frame_size(bytes)) return *gpr;
    const auto p = prepare_raw_file(bytes, rawdec::kDefaultDevelopOptions);
    if (!p) return std::unexpected(p.error());
    return FrameSize{p->frame.width, p->frame.height};
}

std::expected<FrameSize, RawError> raw_develop_size(std::span<const std::uint8_t> bytes) {
    const auto p = prepare_raw_file(bytes, rawdec::kDefaultDevelopOptions);
    if (!p) return std::unexpected(p.error());
    return rawdec::raw_output_size(*p, false);
}

std::expected<std::uint64_t, RawError> raw_develop_memory_bytes(std::span<const std::uint8_t> bytes,
                                                                const RawDevelopOptions& options) {
    const auto p = prepare_raw_file(bytes, options);
    if (!p) return std::unexpected(p.error());
    // Uses the half-size setting that preparation settled on, so a fallback is charged for
    // full-size buffers.
    const auto w = rawdec::working_buffer_bytes(*p, p->options.half_size);
    if (!w) return memory_error(w.error());
    if (!p->half_size_fallback) return *w;
    const auto [fw, fh] = rawdec::raw_output_size(*p, false);
    // The averaged picture exists alongside the full one, so its three 16-bit channels are added.
    // A 6000 x 4000 develop adds 3000 x 2000 x 3 x 2 = 36,000,000 bytes.
    const auto half = engine::buffer_byte_size(fw / 2, fh / 2, 3, 2);
    if (!half) return memory_error(half.error());
    constexpr std::uint64_t kSigned = std::numeric_limits<std::int64_t>::max();
    // Both terms are bounded before the subtraction, so it cannot wrap, and the sum returned below
    // stays within the signed 64-bit range.
    if (*w > kSigned || *half > kSigned || *w > kSigned - *half) {
        return memory_error(engine::MemoryError::too_large(engine::kWorkingBuffersLabel));
    }
    return *w + *half;
}

std::uint64_t raw_demosaic_scratch_bytes(std::span<const std::uint8_t> bytes) {
    const auto p = prepare_raw_file(bytes, rawdec::kDefaultDevelopOptions);
    return p ? rawdec::demosaic_scratch_bytes(*p) : 0;
}

bool is_vc5_dng(std::span<const std::uint8_t> bytes) {
    const auto entries = first_directory(bytes);
    // Comparing the optional directly makes a missing compression tag answer false.
    return entries && first_value(*entries, kTagCompression) == kCompressionVc5;
}

std::optional<FrameSize> gpr_frame_size(std::span<const std::uint8_t> bytes) {
    const auto entries = first_directory(bytes);
    if (!entries || first_value(*entries, kTagCompression) != kCompressionVc5) return std::nullopt;
    const auto w = first_value(*entries, kTagImageWidth);
    const auto h = first_value(*entries, kTagImageLength);
    if (!w || !h) return std::nullopt;
    return FrameSize{*w, *h};
}

}  // namespace tervix::raw
