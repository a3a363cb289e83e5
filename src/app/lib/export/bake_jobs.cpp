#include "app/lib/export/bake_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "app/lib/export/export_progress.h"
#include "app/lib/frame/text_files.h"
#include "app/progress.h"

namespace tervix::app {

BakeOperation::BakeOperation(BakeReporter reporter, std::vector<std::string> render_steps,
                             std::vector<std::string> later_steps)
    : reporter_(std::move(reporter)),
      render_steps_(std::move(render_steps)),
      later_steps_(std::move(later_steps)),
      token_(begin_operation(kBakeOp)) {}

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
    BakeReporter reporter = [app = std::move(app)](std::string_view token, std::uint64_t done,
                                                   std::uint64_t total, std::string_view message) {
        emit_progress_for_app(*app, kBakeOp, token, done, total, message);
    };
    return BakeOperation(std::move(reporter), std::move(render_steps), std::move(later_steps));
}

std::expected<MaskOperation, std::string> parse_mask_operation(
    const std::optional<std::string>& text) {
    if (!text || *text == "replace") return MaskOperation::Replace;
    if (*text == "add") return MaskOperation::Add;
    if (*text == "subtract") return MaskOperation::Subtract;
    return std::unexpected(fmt::format("no such mask operation: {}", *text));
}

std::expected<std::vector<std::uint8_t>, std::string> read_file_range(
    const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    std::vector<std::uint8_t> bytes;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int code = errno;
        ::close(fd);
        return std::unexpected(os_error_text(code));
    }
    // Never more than the file holds from the offset on: the length may come from the file.
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
    const std::uint64_t wanted = offset >= size ? 0 : std::min(length, size - offset);
    bytes.resize(static_cast<std::size_t>(wanted));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n =
            ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            return std::unexpected(os_error_text(code));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    return bytes;
}

}  // namespace tervix::app
