/*
 * Gives a full-size bake its operation record, its progress reports and its wait for the render
 * gate, together with small helpers for mattes, paths, rasters and file reads. The record owns a
 * token from construction to destruction, and each step asks that token about cancellation before
 * it reports. Step methods return an error once the user has cancelled, so a caller that passes
 * the error on stops at its next step. A finished mask raster is moved into the session, and its
 * key comes back as hex text.
 */
#include "app/lib/export/bake_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>

#include "app/lib/frame/console_log.h"
#include "app/lib/frame/export_progress.h"
#include "app/lib/frame/progress.h"
#include "app/lib/frame/render_tokens.h"
#include "app/lib/frame/text_files.h"
#include "app/lib/library/full_matte_wait.h"
#include "app/lib/library/session.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/preview/full_matte_files.h"
#include "app/lib/preview/full_matte_input.h"
#include "app/lib/preview/raster_keys.h"
#include "base/fnv.h"
#include "base/json_write.h"
#include "base/text.h"

namespace tervix::app {

BakeOperation::BakeOperation(BakeReporter reporter, std::vector<std::string> render_steps,
                             std::vector<std::string> later_steps)
    : reporter_(std::move(reporter)),
      render_steps_(std::move(render_steps)),
      later_steps_(std::move(later_steps)),
      token_(begin_operation(kBakeOp)) {}

// The token is exchanged for an empty string because a plain string move leaves the source in an
// unspecified state. The destructor ends an operation only for a non-empty token, so the
// moved-from record cannot end the one its successor still runs.
BakeOperation::BakeOperation(BakeOperation&& other) noexcept
    : reporter_(std::move(other.reporter_)),
      render_steps_(std::move(other.render_steps_)),
      later_steps_(std::move(other.later_steps_)),
      token_(std::exchange(other.token_, std::string())) {}

BakeOperation::~BakeOperation() {
    if (!token_.empty()) end_operation(token_);
}

bool BakeOperation::canceled() const {
    return is_operation_canceled(token_);
}

namespace {

// Cancellation is tested before the reporter is called, so a cancelled bake sends no further step.
// An empty reporter is no error: the step then succeeds silently and still notices a cancel.
std::expected<void, std::string> report(const BakeOperation& operation,
                                        const BakeReporter& reporter, std::uint64_t done,
                                        std::string_view message) {
    if (operation.canceled()) return std::unexpected(std::string(kBakeCanceledText));
    if (reporter) reporter(operation.token(), done, operation.total(), message);
    return {};
}

}  // namespace

std::expected<void, std::string> BakeOperation::note(std::string_view message) const {
    return report(*this, reporter_, 0, message);
}

std::expected<void, std::string> BakeOperation::render_step(std::size_t k) const {
    const std::string_view label =
        k < render_steps_.size() ? std::string_view(render_steps_[k]) : kBakeRenderFallbackLabel;
    return report(*this, reporter_, k + 1, label);
}

// Later steps are numbered after the renders. With two renders and one later step the total is 4:
// the renders report 1 and 2, the later step reports 2 + 0 + 1 = 3.
std::expected<void, std::string> BakeOperation::later_step(std::string_view label) const {
    const auto it = std::find(later_steps_.begin(), later_steps_.end(), label);
    const std::size_t i =
        it == later_steps_.end() ? 0 : static_cast<std::size_t>(it - later_steps_.begin());
    return report(*this, reporter_, render_steps_.size() + i + 1, label);
}

std::string BakeOperation::failure_text(std::string text) const {
    if (canceled()) return std::string(kBakeCanceledText);
    return text;
}

BakeOperation begin_bake_operation(AppHooksPtr app, std::vector<std::string> render_steps,
                                   std::vector<std::string> later_steps) {
    // A bake reports a handful of steps, each a new label: none is held back by the throttle of
    // frequent reports, or a quick step would leave its predecessor's label shown through the
    // whole render.
    BakeReporter reporter = [app = std::move(app)](std::string_view token, std::uint64_t done,
                                                   std::uint64_t total, std::string_view message) {
        (void)should_emit_progress(token, done, total);
        // Without an application or an emitter the report is dropped, while cancelling still works
        // because it is read from the token and not from the reporter.
        if (!app || !app->emit) return;
        try {
            app->emit(std::string(kProgressEvent),
                      progress_payload_json(kBakeOp, token, done, total, message), std::nullopt);
        } catch (...) {
            // A refused emit is dropped: progress never fails the bake it reports on.
        }
    };
    return BakeOperation(std::move(reporter), std::move(render_steps), std::move(later_steps));
}

std::expected<RenderGate::Guard, std::string> wait_render_gate_for_bake_operation(
    const BakeOperation& operation, RenderGate& gate) {
    // Tested before the wait so that an already cancelled bake neither posts the waiting note nor
    // stops the settle renders.
    if (operation.canceled()) return std::unexpected(std::string(kBakeCanceledText));
    // The note goes out first; then running settle renders give the gate up soon.
    auto guard = wait_render_gate_for_bake(
        gate, [&operation]() { return operation.canceled(); },
        [&operation](std::string_view message) {
            (void)operation.note(message);
            cancel_settle_render_tokens();
        });
    // The note's own result is dropped above, so this second test is what catches a cancel that
    // came during the note or the wait. A guard already obtained is destroyed on this return,
    // which frees the gate.
    if (!guard || operation.canceled()) return std::unexpected(std::string(kBakeCanceledText));
    return std::move(*guard);
}

// Stretches the values around 0.5 and cuts off an equal band at both ends. For amount 50, h is
// 0.25 and d is 0.5: 0.25 and below give 0, 0.3 gives 0.1, 0.5 stays 0.5, and 0.75 and above give
// 1.
float matte_contrast_ramp(float value, std::uint32_t amount) {
    const float t = std::min(1.0f, static_cast<float>(amount) / 100.0f);
    if (t < 0.0001f) return value;
    const float h = t / 2.0f;
    const float d = 1.0f - h - h;
    // At 100 percent the band between the two cuts has no width, so the division below would be by
    // zero; a threshold takes its place.
    if (d < 0.0001f) return value >= 0.5f ? 1.0f : 0.0f;
    const float ramped = (value - h) / d;
    // NaN fails both comparisons inside std::clamp and would come through it unchanged, so it is
    // turned into 0 first.
    if (std::isnan(ramped)) return 0.0f;
    return std::clamp(ramped, 0.0f, 1.0f);
}

// fmt prints a uint8_t as a number, not as a character: identity "p", full 1 and edge 2048 hash
// the text "p|full1|edge2048".
std::uint64_t full_source_fingerprint(std::string_view identity, std::uint8_t full,
                                      std::uint64_t edge) {
    return base::fnv1a64(fmt::format("{}|full{}|edge{}", identity, full, edge));
}

std::string default_auto() {
    return "auto";
}

// Judges the text alone and does not look at the file system, so a true answer does not mean that
// the file exists.
bool is_doc_asset_path(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) {
        return false;
    }
    const std::string lower = base::ascii_lower(path);
    constexpr std::string_view kEndings[] = {".png", ".svg", ".jpg", ".jpeg", ".webp"};
    if (std::ranges::none_of(kEndings, [&](std::string_view e) { return lower.ends_with(e); })) {
        return false;
    }
    std::size_t start = 0;
    // Walks the parts between slashes; the last one ends at the path's size because find gives
    // npos there. "a/b.png" yields "a" and "b.png" and is accepted, while "a//b.png" yields an
    // empty middle part and is refused.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.find(':') != part.npos) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::expected<MaskOperation, std::string> parse_mask_operation(
    const std::optional<std::string>& text) {
    if (!text || *text == "replace") return MaskOperation::Replace;
    if (*text == "add") return MaskOperation::Add;
    if (*text == "subtract") return MaskOperation::Subtract;
    return std::unexpected(fmt::format("no such mask operation: {}", *text));
}

// Moves the pixels out of the caller's raster, so afterwards only its key may be relied on. An
// empty `b` leaves the preview where it is and adds no cache entry.
void store_baked_raster_in_session(Session& session, std::string_view a, std::string_view b,
                                   BakedMatteRaster& raster) {
    if (raster.full) {
        remember_full_matte(session, raster.key,
                            std::make_shared<const MatteRaster>(std::move(*raster.full)));
        // Moving from the value leaves the optional engaged, so it is reset to show that the full
        // raster is gone.
        raster.full.reset();
    }
    if (!b.empty()) {
        session.vision_rasters[full_matte_job_key(a, b)] = SharedRasterEntry{
            std::make_shared<const engine::RgbaImage>(std::move(raster.preview)), raster.key};
    }
}

std::expected<std::string, std::string> store_baked_raster(const AppHooks& app, std::string_view a,
                                                           std::string_view b,
                                                           BakedMatteRaster raster,
                                                           std::string_view name) {
    // The size is logged before the session step, because that step moves the full raster away.
    if (raster.full) {
        console_log(app, fmt::format("{} baked at the photograph's size, {}x{}", name,
                                     raster.full->width, raster.full->height));
    }
    auto stored = with_session(
        app, [&](Session& session) { store_baked_raster_in_session(session, a, b, raster); });
    if (!stored) return std::unexpected(std::move(stored.error()));
    return raster_key_hex(raster.key);
}

std::expected<std::vector<std::uint8_t>, std::string> read_file_range(
    const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    std::vector<std::uint8_t> bytes;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // close may overwrite errno, so the code is saved first.
        const int code = errno;
        ::close(fd);
        return std::unexpected(os_error_text(code));
    }
    // Never more than the file holds from the offset on: the length may come from the file.
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
    // The subtraction cannot wrap because it runs only for an offset inside the file. With a file
    // of 50 bytes, offset 10 and length 100, 40 bytes are wanted.
    const std::uint64_t wanted = offset >= size ? 0 : std::min(length, size - offset);
    bytes.resize(static_cast<std::size_t>(wanted));
    std::size_t got = 0;
    // pread may deliver fewer bytes than asked, so the loop goes on from where the last read
    // ended. A read interrupted by a signal is simply repeated.
    while (got < bytes.size()) {
        const ssize_t n =
            ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            return std::unexpected(os_error_text(code));
        }
        // The file may have shrunk since its size was taken; the final resize then cuts off the
        // part of the buffer that was never filled.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    return bytes;
}

}  // namespace tervix::app
