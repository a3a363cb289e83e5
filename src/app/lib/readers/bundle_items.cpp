/*
 * Resolves manifest paths inside a bundle folder, hashes the files they name and turns the outcome
 * into an answer about one entry or one outside asset. A path taken from an entry goes through
 * check_bundle_path first, and only the resolved path reaches checksum_bundle_file, which checks
 * and reads the file through a single descriptor. Refusals travel upward as text naming the path
 * concerned, and the two top-level checks pass that text on unchanged.
 */
#include "app/lib/readers/bundle_items.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "vision/store.h"

namespace tervix::app {

namespace {

constexpr std::string_view kLayerCopies = "vision/layercopies/";

// Closes a descriptor when it leaves scope.
struct FileHandle {
    int fd = -1;
    ~FileHandle() {
        if (fd >= 0) ::close(fd);
    }
};

std::unexpected<std::string> file_error(const std::filesystem::path& path, std::string_view why) {
    return std::unexpected(fmt::format("{}: {}", path.string(), why));
}

}  // namespace

std::expected<std::filesystem::path, std::string> check_bundle_path(
    const std::filesystem::path& bundle, std::string_view stored) {
    const std::filesystem::path relative{std::string(stored)};
    bool plain = !stored.empty() && relative.is_relative() && !relative.has_root_name();
    for (const std::filesystem::path& part : relative) {
        // A trailing slash counts as a refusal too: "a/b/" iterates as "a", "b" and an empty
        // component.
        if (part == "." || part == ".." || part.empty()) plain = false;
    }
    if (!plain) return std::unexpected(fmt::format("{}: not a path inside the bundle", stored));
    // A folder of the path that is a link could lead outside the bundle.
    std::filesystem::path walked = bundle;
    // For "a/b" this tests bundle/a and then bundle/a/b; the bundle folder itself is not tested,
    // so it may be reached through a link.
    for (const std::filesystem::path& part : relative) {
        walked /= part;
        // The error code overload keeps a missing component from throwing. Its status is simply
        // not a link, so the walk goes on and the absence is reported later, when the file is
        // opened.
        std::error_code ec;
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(walked, ec)))
            return std::unexpected(fmt::format("{}: is a symbolic link", walked.string()));
    }
    return walked;
}

std::expected<FileChecksum, std::string> checksum_bundle_file(
    const std::filesystem::path& path, std::optional<std::uint64_t> expected_bytes) {
    // O_NOFOLLOW covers the last component only, which is why links among the parent folders need
    // the walk in check_bundle_path.
    FileHandle file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (file.fd < 0) {
        if (errno == ELOOP) return file_error(path, "is a symbolic link");
        return file_error(path, std::string("cannot be read: ") + std::strerror(errno));
    }
    struct stat info {};
    // Asking the descriptor rather than the path ties the type and size to the very file that is
    // read below.
    if (::fstat(file.fd, &info) != 0)
        return file_error(path, std::string("cannot be read: ") + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return file_error(path, "not a regular file");
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > kMaxBundleFileBytes)
        return file_error(path, fmt::format("larger than {} bytes", kMaxBundleFileBytes));
    // A size mismatch already settles the comparison, so the content is not read; callers must
    // take the empty digest as "not computed".
    if (expected_bytes && *expected_bytes != size) return FileChecksum{size, {}};

    vision::Sha256 hash;
    std::array<std::uint8_t, 1 << 16> buffer{};
    std::uint64_t read_total = 0;
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer.data(), buffer.size());
        if (got < 0) {
            // A read interrupted by a signal has delivered nothing, so it is repeated without
            // touching the total or the hash.
            if (errno == EINTR) continue;
            return file_error(path, std::string("cannot be read: ") + std::strerror(errno));
        }
        if (got == 0) break;
        read_total += static_cast<std::uint64_t>(got);
        // A file that grows while it is read is measured as far as its size said.
        if (read_total > size) return file_error(path, "changed while it was read");
        hash.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
    }
    // The loop caught growth; this catches a file that ended early. A digest is therefore returned
    // only when exactly `size` bytes went into it.
    if (read_total != size) return file_error(path, "changed while it was read");
    return FileChecksum{size, hash.finish_hex()};
}

std::optional<std::string> verify_bundle_entry(const std::filesystem::path& bundle,
                                               const recovery::Entry& entry) {
    auto path = check_bundle_path(bundle, entry.path);
    if (!path) return std::move(path.error());
    auto sum = checksum_bundle_file(*path, entry.bytes);
    if (!sum) return std::move(sum.error());
    // When checksum_bundle_file stopped at a differing size, the byte comparison fails here first,
    // so its empty digest never decides the result.
    if (sum->bytes == entry.bytes && sum->sha256 == entry.sha256) return std::nullopt;
    return fmt::format("{}: checksum or size differs", entry.path);
}

recovery::Asset check_bundle_asset(const std::filesystem::path& bundle,
                                   std::span<const recovery::Entry> entries,
                                   std::string_view asset_path,
                                   const std::set<std::string>& references) {
    recovery::Asset asset;
    asset.path = std::string(asset_path);
    asset.references.assign(references.begin(), references.end());
    // Fills in either the measurement or the error, so an asset that could not be read keeps its
    // default size and digest.
    const auto measure = [&](std::expected<FileChecksum, std::string> sum) {
        if (sum) {
            asset.bytes = sum->bytes;
            asset.sha256 = std::move(sum->sha256);
        } else {
            asset.error = std::move(sum.error());
        }
    };
    for (const recovery::Entry& entry : entries) {
        // The path must be longer than the prefix, so an entry naming just the folder is passed
        // over. The first match is final: if that copy is refused or unreadable, its error is the
        // answer, and neither a later copy nor the original file is tried.
        if (entry.path.size() <= kLayerCopies.size() || !entry.path.starts_with(kLayerCopies) ||
            entry.source != asset_path)
            continue;
        auto path = check_bundle_path(bundle, entry.path);
        if (!path)
            asset.error = std::move(path.error());
        else
            measure(checksum_bundle_file(*path));
        return asset;
    }
    if (std::filesystem::path(std::string(asset_path)).is_absolute()) {
        measure(checksum_bundle_file(std::string(asset_path)));
        return asset;
    }
    asset.error = fmt::format("{}: source path is not absolute or cannot be resolved", asset_path);
    return asset;
}

}  // namespace tervix::app
