#include "vision/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "net/http_client.h"
#include "base/fs.h"
#include "base/unique_fd.h"
#include "vision/store.h"

namespace tervix::vision {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add_or_most(std::uint64_t a, std::uint64_t b) {
    return b > kMax - a ? kMax : a + b;
}

std::mutex& install_lock() {
    static std::mutex lock;
    return lock;
}

void remove_quietly(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

VisionError io_from(const std::error_code& ec) {
    return io_error(fmt::format("{} (os error {})", ec.message(), ec.value()));
}

// Writes all of `bytes`, retrying interrupted and short writes.
VisionResult<> write_all(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(io_error_from_errno(errno));
        if (n == 0) return std::unexpected(io_error("failed to write whole buffer"));
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// ---- one download ----

struct Progress {
    const DownloadProgress* report = nullptr;
    std::uint64_t counted = 0;  // bytes counted so far, across the downloads of one install
    std::uint64_t total = 0;
};

// Time a download may take in all: ten minutes plus the announced size at 64 KiB/s, so a
// trickle just above the low-speed abort cannot hold the install lock for days.
std::chrono::milliseconds download_time_limit(std::uint64_t announced) {
    const std::uint64_t seconds = add_or_most(600, announced / (64u << 10));
    return std::chrono::milliseconds(
        std::min<std::uint64_t>(seconds, std::uint64_t{INT32_MAX} / 1000 * 1000) * 1000);
}

// Downloads the first address that answers into `target`; the lower-case SHA-256 of the body.
// `none_answered` tells a failure because no address answered from one after an answer.
VisionResult<std::string> download(const std::vector<std::string>& urls, const fs::path& target,
                                   std::uint64_t announced, Progress& progress,
                                   bool& none_answered) {
    none_answered = false;
    std::string last_failure;
    for (const std::string& url : urls) {
        base::UniqueFd fd(
            ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!fd.ok()) return std::unexpected(io_error_from_errno(errno));
        net::HttpRequest request;
        request.url = url;
        request.schemes = net::Schemes::HttpOrHttps;
        request.fail_on_error_status = true;
        request.overall_limit = download_time_limit(announced);
        request.body_cap = announced == 0 ? net::kUnannouncedDownloadCap : download_limit(announced);
        Sha256 hash;
        std::optional<VisionError> write_failure;
        const std::uint64_t counted_before = progress.counted;
        const net::BodySink sink = [&](std::string_view chunk) {
            hash.update(chunk);
            if (auto written = write_all(fd.get(), chunk.data(), chunk.size()); !written) {
                write_failure = std::move(written.error());
                return false;
            }
            progress.counted = add_or_most(progress.counted, chunk.size());
            if (*progress.report) (*progress.report)(progress.counted, progress.total);
            return true;
        };
        auto answered = net::http_stream(request, sink);
        if (write_failure) return std::unexpected(std::move(*write_failure));
        if (answered) {
            if (::fsync(fd.get()) != 0) return std::unexpected(io_error_from_errno(errno));
            return hash.finish_hex();
        }
        const net::HttpFailure& failure = answered.error();
        if (failure.too_large) {
            return std::unexpected(download_error(fmt::format(
                "{}: the download is larger than the {} bytes announced", url, announced)));
        }
        if (failure.received > 0) {
            // The address answered and the body broke off: no other address is tried.
            return std::unexpected(download_error(fmt::format("{}: {}", url, failure.text)));
        }
        progress.counted = counted_before;
        last_failure = fmt::format("{}: {}", url, failure.text);
    }
    none_answered = true;
    return std::unexpected(download_error(last_failure));
}

// ---- ZIP entries ----

struct ZipArchive {
    zip_t* archive = nullptr;
    ~ZipArchive() {
        if (archive != nullptr) zip_discard(archive);
    }
};

std::string zip_error_text(zip_error_t* error) {
    std::string text = zip_error_strerror(error);
    zip_error_fini(error);
    return text;
}

// Copies one named entry into `target`, at most `limit` bytes of it.
VisionResult<> unpack_entry(zip_t* archive, const std::string& name, const fs::path& target,
                            std::uint64_t limit) {
    const zip_int64_t index = zip_name_locate(archive, name.c_str(), ZIP_FL_ENC_RAW);
    zip_file_t* entry =
        index < 0 ? nullptr : zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    if (entry == nullptr) return std::unexpected(download_error("archive is missing " + name));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> owned(entry, zip_fclose);
    base::UniqueFd fd(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.ok()) return std::unexpected(io_error_from_errno(errno));
    auto buffer = std::make_unique<char[]>(kPinBlockBytes);
    std::uint64_t copied = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(entry, buffer.get(), kPinBlockBytes);
        if (n < 0) {
            return std::unexpected(
                download_error(fmt::format("archive entry {}: {}", name, zip_strerror(archive))));
        }
        if (n == 0) break;
        copied += static_cast<std::uint64_t>(n);
        if (copied > limit) {
            return std::unexpected(download_error(
                fmt::format("archive entry {} unpacks to more than {} bytes", name, limit)));
        }
        if (auto w = write_all(fd.get(), buffer.get(), static_cast<std::size_t>(n)); !w) {
            return std::unexpected(std::move(w.error()));
        }
    }
    if (::fsync(fd.get()) != 0) return std::unexpected(io_error_from_errno(errno));
    return {};
}

bool is_extra(const ModelDownloadPlan& plan, std::string_view name) {
    for (const ExtraDownload& extra : plan.extra) {
        if (extra.name == name) return true;
    }
    return false;
}

// Moves the old installation aside and the staged one in.
VisionResult<> swap_in_install(const fs::path& old, const fs::path& folder, const fs::path& staging,
                               const InstallHooks& hooks) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(old, ec))) {
        return std::unexpected(
            io_error(fmt::format("{} is in the way of the update", old.string())));
    }
    if (fs::exists(fs::symlink_status(folder, ec))) {
        if (auto moved = base::move_no_replace(folder, old); !moved) {
            return std::unexpected(io_error(moved.error().text()));
        }
        if (hooks.step) hooks.step(kStepModelOldRenamed);
    }
    if (auto moved = base::move_no_replace(staging, folder); !moved) {
        return std::unexpected(io_error(moved.error().text()));
    }
    (void)base::fsync_folder(folder.parent_path());
    return {};
}

}  // namespace

std::uint64_t download_limit(std::uint64_t announced) {
    return add_or_most(add_or_most(announced, announced / 8), 64u << 10);
}

std::uint64_t download_percent(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return 0;
    const std::uint64_t scaled = done > kMax / 100 ? kMax : done * 100;
    return std::min<std::uint64_t>(100, scaled / total);
}

bool ProgressThrottle::should_report(std::uint64_t done, std::uint64_t total) {
    const std::uint64_t percent = download_percent(done, total);
    if (last_ && *last_ == percent) return false;
    last_ = percent;
    return true;
}

VisionResult<> install_model_archive(const fs::path& base, const ModelSource& source,
                                     const InstallHooks& hooks) {
    return install_model_plan(base, model_download_plan(source), hooks);
}

VisionResult<> install_model_plan(const fs::path& base, const ModelDownloadPlan& plan,
                                  const InstallHooks& hooks) {
    if (auto valid = validate_model_source(plan); !valid) return valid;
    std::lock_guard lock(install_lock());

    const fs::path staging = model_staging_dir(base, plan.id);
    remove_quietly(staging);
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return std::unexpected(io_from(ec));

    Progress progress;
    progress.report = &hooks.progress;
    progress.total = plan_download_bytes(plan);

    // The main download.
    const fs::path archive = staging / "archive.zip";
    bool none_answered = false;
    auto digest = download(plan.urls, archive, plan.archive_bytes, progress, none_answered);
    if (!digest) return std::unexpected(std::move(digest.error()));
    if (!same_pin(*digest, plan.archive_sha256)) {
        remove_quietly(staging);
        return std::unexpected(checksum_error("archive"));
    }
    if (plan.kind == ModelKind::File) {
        fs::rename(archive, staging / plan.files.front().name, ec);
        if (ec) return std::unexpected(io_from(ec));
    } else {
        int code = 0;
        ZipArchive zip{zip_open(archive.c_str(), ZIP_RDONLY, &code)};
        if (zip.archive == nullptr) {
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            return std::unexpected(download_error(zip_error_text(&error)));
        }
        const std::uint64_t unpack_limit = add_or_most(plan.archive_bytes * 16, 64u << 20);
        for (const ModelFile& file : plan.files) {
            if (is_extra(plan, file.name)) continue;
            const fs::path target = staging / file.name;
            if (auto unpacked = unpack_entry(zip.archive, file.name, target, unpack_limit);
                !unpacked) {
                return std::unexpected(std::move(unpacked.error()));
            }
            auto matches = file_matches_pin(target, file.sha256);
            if (!matches) return std::unexpected(std::move(matches.error()));
            if (!*matches) {
                remove_quietly(staging);
                return std::unexpected(checksum_error(file.name));
            }
        }
        fs::remove(archive, ec);
        if (ec) return std::unexpected(io_from(ec));
    }

    // The extra downloads, counted on from the main download's announced size.
    progress.counted = plan.archive_bytes;
    for (const ExtraDownload& extra : plan.extra) {
        auto extra_digest =
            download(extra.urls, staging / extra.name, extra.bytes, progress, none_answered);
        if (!extra_digest) {
            // Nothing of this file arrived: the staging folder goes. A download that broke off
            // leaves it, as a failed main download does; the next install clears it first.
            if (none_answered) remove_quietly(staging);
            return std::unexpected(std::move(extra_digest.error()));
        }
        if (!same_pin(*extra_digest, extra.sha256)) {
            remove_quietly(staging);
            return std::unexpected(checksum_error(extra.name));
        }
    }

    for (const ModelFile& file : plan.files) {
        auto matches = file_matches_pin(staging / file.name, file.sha256);
        if (!matches) return std::unexpected(std::move(matches.error()));
        if (!*matches) return std::unexpected(checksum_error(file.name));
    }
    const InstallRecord record{plan.version, plan.files};
    if (auto written =
            base::write_file_atomic(staging / "installed.json", install_record_json(record));
        !written) {
        return std::unexpected(io_error(written.error().text()));
    }
    if (hooks.step) hooks.step(kStepModelStaged);

    const fs::path folder = model_dir(base, plan.id);
    const fs::path old = model_old_dir(base, plan.id);
    remove_quietly(old);
    if (auto swapped = swap_in_install(old, folder, staging, hooks); !swapped) {
        remove_quietly(staging);
        return swapped;
    }
    remove_quietly(old);
    return {};
}

std::expected<std::vector<std::string>, std::string> zip_entry_names(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) return std::unexpected(zip_error_text(&error));
    ZipArchive zip{zip_open_from_source(source, ZIP_RDONLY, &error)};
    if (zip.archive == nullptr) {
        zip_source_free(source);
        return std::unexpected(zip_error_text(&error));
    }
    zip_error_fini(&error);
    const zip_int64_t count = zip_get_num_entries(zip.archive, 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > kMaxZipEntries) {
        return std::unexpected(fmt::format("the archive lists {} entries", count));
    }
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(zip.archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (name == nullptr) return std::unexpected(std::string(zip_strerror(zip.archive)));
        names.emplace_back(name);
    }
    return names;
}

}  // namespace tervix::vision
