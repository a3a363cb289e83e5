// The operation of a full-size bake: its token "bake-<n>", the numbered steps the UI's progress
// bar counts (total = renders + later steps + 1; 0 for the notes before any work, k for the k-th
// render, renders + i + 1 for the later step i) and the checks that turn every outcome into
// "Bake canceled" once the user has cancelled. Dropping the record ends the operation, whatever
// path the bake takes out.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "app/lib/frame/render_gate.h"

namespace tervix::app {

inline constexpr std::string_view kBakeOp = "bake";
inline constexpr std::string_view kBakeCanceledText = "Bake canceled";
// The label of a render past the end of the render labels.
inline constexpr std::string_view kBakeRenderFallbackLabel = "Rendering at full size";
inline constexpr std::string_view kBakeReadingLabel = "Reading the photograph";
inline constexpr std::string_view kBakeWaitingLabel = "Waiting for the preview to finish";

// Sends one progress report: (token, done, total, message).
using BakeReporter = std::function<void(std::string_view token, std::uint64_t done,
                                        std::uint64_t total, std::string_view message)>;

class BakeOperation {
public:
    // Registers "bake-<n>" in the process-wide registry; `reporter` gets every report.
    BakeOperation(BakeReporter reporter, std::vector<std::string> render_steps,
                  std::vector<std::string> later_steps);
    ~BakeOperation();
    BakeOperation(BakeOperation&& other) noexcept;
    BakeOperation& operator=(BakeOperation&&) = delete;
    BakeOperation(const BakeOperation&) = delete;
    BakeOperation& operator=(const BakeOperation&) = delete;

    const std::string& token() const { return token_; }
    std::uint64_t total() const { return render_steps_.size() + later_steps_.size() + 1; }
    bool canceled() const;

    // A note before any work (done 0), e.g. "Reading the photograph"; none once cancelled.
    std::expected<void, std::string> note(std::string_view message) const;
    // The render at position k (0-based): its label, or the fallback past the list; done k + 1.
    std::expected<void, std::string> render_step(std::size_t k) const;
    // The later step of that label (a label not in the list counts as the first); done
    // renders + i + 1. "Bake canceled" without a report once cancelled.
    std::expected<void, std::string> later_step(std::string_view label) const;
    // "Bake canceled" once cancelled, else the text unchanged.
    std::string failure_text(std::string text) const;
    // The outcome unchanged, or "Bake canceled" in its place once cancelled.
    template <class T>
    std::expected<T, std::string> checked(std::expected<T, std::string> outcome) const {
        if (canceled()) return std::unexpected(std::string(kBakeCanceledText));
        return outcome;
    }

private:
    BakeReporter reporter_;
    std::vector<std::string> render_steps_;
    std::vector<std::string> later_steps_;
    std::string token_;  // empty once moved from
};

// The bake's operation whose reports go out as "tervix:progress" events of op "bake" through the
// application it holds, every step sent (the per-token throttle is for frequent reports).
BakeOperation begin_bake_operation(AppHooksPtr app, std::vector<std::string> render_steps,
                                   std::vector<std::string> later_steps);

// A bake's wait for the render gate: "Waiting for the preview to finish" is noted (done 0), then
// quality-settle previews are told to stop at their next check and the gate is awaited. "Bake
// canceled" when the bake is cancelled before the wait, or by the time it holds the gate (which
// it then releases at once). Never call it holding the session or the catalog lock.
std::expected<RenderGate::Guard, std::string> wait_render_gate_for_bake_operation(
    const BakeOperation& operation, RenderGate& gate = render_gate());

// ---- small helpers of the matte, panorama, documentation and bake commands ----

// The matte-contrast remap of a refined matte value by `amount` percent: unchanged below
// 0.0001 %, a hard 0.5 threshold at 100 % or more (NaN gives 0), else (value - h) / (1 - 2h)
// with h = amount / 200, clamped to 0..1.
float matte_contrast_ramp(float value, std::uint32_t amount);
// FNV-1a 64 of "{identity}|full{full}|edge{edge}".
std::uint64_t full_source_fingerprint(std::string_view identity, std::uint8_t full,
                                      std::uint64_t edge);
// The default "surface" of a panorama recipe.
std::string default_auto();
// Whether a picture path asked of the documentation viewer stays inside its folder: not empty,
// ending in .png, .svg, .jpg, .jpeg or .webp (any case), no backslash, not absolute, and no part
// between slashes empty, ".", ".." or holding a colon.
bool is_doc_asset_path(std::string_view path);

// How a baked selection is combined with the mask it is written into.
enum class MaskOperation { Replace, Add, Subtract };
// Absent: Replace; "replace", "add", "subtract" exactly; else "no such mask operation: {text}".
std::expected<MaskOperation, std::string> parse_mask_operation(
    const std::optional<std::string>& text);

struct BakedMatteRaster;
struct Session;

// Keeps a mask bake's raster in the session: the full-resolution raster, when the bake has one,
// in the short list of recent full-size rasters under its id; for a non-empty `b`, the preview
// in the baked-raster cache under "{a}|{b}" with the id as its stamp (replacing that key's entry).
void store_baked_raster_in_session(Session& session, std::string_view a, std::string_view b,
                                   BakedMatteRaster& raster);
// The mask bake `name` ("Mask from selection", "To Mask") stored: with a full-resolution raster
// the console line "{name} baked at the photograph's size, {w}x{h}", then the session step under
// the timed lock with the session's cached buffers counted before and after. Answers the id as
// 16 lower-case hex digits, "session lock poisoned", or a memory refusal's text.
std::expected<std::string, std::string> store_baked_raster(const AppHooks& app, std::string_view a,
                                                           std::string_view b,
                                                           BakedMatteRaster raster,
                                                           std::string_view name);

// At most `length` bytes of the file from `offset` (fewer where the file ends; none past its
// end); the system's text when it cannot be opened, positioned or read.
std::expected<std::vector<std::uint8_t>, std::string> read_file_range(
    const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length);

}  // namespace tervix::app
