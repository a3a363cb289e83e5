/*
 * Lays out model folders on disk, checks their files against SHA-256 pins and works out which
 * version is installed. installed_model_version settles what a folder swap left behind, then
 * read_install_record parses the JSON record, tests it with usable_for and hashes the files
 * through all_files_match_pins and file_matches_pin. Files that matched are remembered in one
 * mutex-guarded table, so a repeated query costs an open and a metadata lookup per file instead of
 * a full read. Failures while looking up a version come out as not installed, while
 * file_matches_pin and remove_model_files can return an error.
 */
#include "vision/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#include <openssl/evp.h>

#include "base/fs.h"
#include "base/unique_fd.h"
#include "base/json_record.h"
#include "base/json_write.h"
#include "base/text.h"

namespace tervix::vision {

namespace fs = std::filesystem;

// ---- layout ----

fs::path models_root(const fs::path& base) {
    return base / "models";
}
fs::path model_dir(const fs::path& base, std::string_view id) {
    return models_root(base) / std::string(id);
}
fs::path model_dir(const fs::path& base, const ModelSource& source) {
    return model_dir(base, source.id);
}
fs::path model_old_dir(const fs::path& base, std::string_view id) {
    return models_root(base) / (std::string(id) + ".old");
}
fs::path model_staging_dir(const fs::path& base, std::string_view id) {
    return models_root(base) / ("." + std::string(id) + ".staging");
}

std::vector<fs::path> model_file_paths(const fs::path& base, const ModelSource& source) {
    std::vector<fs::path> paths;
    paths.reserve(source.files.size());
    const fs::path folder = model_dir(base, source);
    for (const ModelFile& file : source.files) paths.push_back(folder / file.name);
    return paths;
}

// ---- pins ----

namespace {

// Records that a file of this size and time once hashed to pin, which is kept in lower case.
// Mismatches are not stored.
struct VerifiedFile {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::string pin;
};

// Paths as given, compared as paths (component by component).
struct VerifiedPinCache {
    // Held for a lookup or an insert, never while a file is hashed, so two threads may hash the
    // same file at once and store equal entries.
    std::mutex mutex;
    std::map<fs::path, VerifiedFile> files;
};

VerifiedPinCache& verified_pins() {
    static VerifiedPinCache cache;
    return cache;
}

EVP_MD_CTX* digest_ctx(void* ctx) {
    return static_cast<EVP_MD_CTX*>(ctx);
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || EVP_DigestInit_ex(digest_ctx(ctx_), EVP_sha256(), nullptr) != 1) {
        throw std::bad_alloc();
    }
}
Sha256::~Sha256() {
    EVP_MD_CTX_free(digest_ctx(ctx_));
}
void Sha256::update(std::span<const std::uint8_t> bytes) {
    EVP_DigestUpdate(digest_ctx(ctx_), bytes.data(), bytes.size());
}
void Sha256::update(std::string_view bytes) {
    EVP_DigestUpdate(digest_ctx(ctx_), bytes.data(), bytes.size());
}
std::string Sha256::finish_hex() {
    std::array<std::uint8_t, 32> raw{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest_ctx(ctx_), raw.data(), &length);
    // Finalising closes the context; initialising it again is what lets the object be fed a new
    // message.
    EVP_DigestInit_ex(digest_ctx(ctx_), EVP_sha256(), nullptr);
    return sha256_hex(raw);
}
std::string sha256_of(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finish_hex();
}

std::string sha256_hex(std::span<const std::uint8_t, 32> digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (const std::uint8_t byte : digest) {
        // High half first: 0x3a becomes 3, then a.
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 0xf]);
    }
    return text;
}

VisionResult<bool> file_matches_pin(const fs::path& path, std::string_view pin) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    struct stat st {};
    // Read from the open descriptor, so it describes the file that is hashed even if the path is
    // replaced meanwhile. Taken before the reading, so a write that changes the time during
    // hashing leaves an entry that no longer fits, and the next call hashes again.
    const bool known = ::fstat(fd.get(), &st) == 0;
    const std::uint64_t size = known ? static_cast<std::uint64_t>(st.st_size) : 0;
    // Nanoseconds since the epoch: 5 s and 250 ns give 5000000250.
    const std::int64_t mtime =
        known ? static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec : 0;
    const std::string wanted = base::ascii_lower(pin);
    VerifiedPinCache& cache = verified_pins();
    if (known) {
        std::lock_guard lock(cache.mutex);
        auto found = cache.files.find(path);
        // The pin is compared as well, so a changed pin for an untouched file is hashed anew.
        if (found != cache.files.end() && found->second.size == size &&
            found->second.mtime_ns == mtime && found->second.pin == wanted) {
            return true;
        }
    }
    Sha256 digest;
    auto buffer = std::make_unique<std::uint8_t[]>(kPinBlockBytes);
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.get(), kPinBlockBytes);
        if (n < 0 && errno == EINTR) continue;
        // A directory can be opened read-only, but reading it fails, so it ends here as an error,
        // not as false.
        if (n < 0) return std::unexpected(io_error_from_errno(errno));
        if (n == 0) break;
        digest.update(std::span<const std::uint8_t>(buffer.get(), static_cast<std::size_t>(n)));
    }
    const bool equal = digest.finish_hex() == wanted;
    if (equal && known) {
        std::lock_guard lock(cache.mutex);
        cache.files.insert_or_assign(path, VerifiedFile{size, mtime, wanted});
    }
    return equal;
}

bool all_files_match_pins(const fs::path& folder, std::span<const ModelFile> files) {
    for (const ModelFile& file : files) {
        auto matches = file_matches_pin(folder / file.name, file.sha256);
        if (!matches || !*matches) return false;
    }
    return true;
}

// ---- install records ----

namespace {

// The two-element form of a file entry: [name, pin].
struct RecordFile {
    std::array<std::string, 2> pair;
};
json::JsonResult<void> read_value(json::JsonReader& r, RecordFile& out) {
    return json::read_value(r, out.pair);
}

struct RecordText {
    std::string version;
    std::vector<RecordFile> files;
};

const json::JsonRecordDesc& json_description(RecordText*) {
    static constexpr json::JsonField kFields[] = {
        json::json_field<&RecordText::version>("version", json::FieldNeed::Required),
        json::json_field<&RecordText::files>("files", json::FieldNeed::Required),
    };
    static constexpr json::JsonRecordDesc kDesc{"struct InstallRecord", kFields, 2};
    return kDesc;
}

// Accepts a record whose names are the catalogue's in any order. For catalogued a and b, {b, a}
// passes, {a} fails on size and {a, a} as a duplicate. Pins may differ from the catalogue's, which
// is how another installed version is still recognised.
bool usable_for(const InstallRecord& record, const ModelSource& source) {
    if (base::trim_white_space(record.version).empty()) return false;
    if (record.files.size() != source.files.size()) return false;
    for (std::size_t i = 0; i < record.files.size(); ++i) {
        const ModelFile& file = record.files[i];
        if (!is_valid_model_file_name(file.name) || !is_sha256_hex(file.sha256)) return false;
        for (std::size_t j = 0; j < i; ++j) {
            if (record.files[j].name == file.name) return false;
        }
        bool known = false;
        for (const ModelFile& catalogued : source.files) known |= catalogued.name == file.name;
        if (!known) return false;
    }
    return true;
}

bool is_folder(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<InstallRecord> parse_install_record(std::string_view text) {
    auto parsed = json::parse_json_as<RecordText>(text);
    if (!parsed) return std::nullopt;
    InstallRecord record{std::move(parsed->version), {}};
    record.files.reserve(parsed->files.size());
    for (RecordFile& file : parsed->files) {
        record.files.push_back({std::move(file.pair[0]), std::move(file.pair[1])});
    }
    return record;
}

std::string install_record_json(const InstallRecord& record) {
    std::string out = "{\n  \"version\": ";
    json::append_json_string(out, record.version);
    out += ",\n  \"files\": [";
    for (std::size_t i = 0; i < record.files.size(); ++i) {
        // The separator goes before each entry but the first; an empty list is written as [].
        out += i == 0 ? "\n    [\n      " : ",\n    [\n      ";
        json::append_json_string(out, record.files[i].name);
        out += ",\n      ";
        json::append_json_string(out, record.files[i].sha256);
        out += "\n    ]";
    }
    out += record.files.empty() ? "]\n}" : "\n  ]\n}";
    return out;
}

std::optional<std::string> read_install_record(const fs::path& folder, const ModelSource& source) {
    auto text = base::read_regular_file_limited(folder / "installed.json", kMaxInstallRecordBytes);
    if (text) {
        auto record = parse_install_record(*text);
        // The order matters: hashing is slow and joins the folder with names that usable_for has
        // accepted. If any step fails, the catalogue's own pins are tried below.
        if (record && usable_for(*record, source) && all_files_match_pins(folder, record->files)) {
            return std::move(record->version);
        }
    }
    if (all_files_match_pins(folder, source.files)) return source.version;
    return std::nullopt;
}

// ---- the store ----

std::optional<std::string> installed_model_version(const fs::path& base,
                                                   const ModelSource& source) {
    const fs::path folder = model_dir(base, source);
    const fs::path old = model_old_dir(base, source.id);
    if (is_folder(old)) {
        struct stat st {};
        std::error_code ignored;
        // Uses lstat, so a dangling link counts as present and nothing is moved over it.
        if (::lstat(folder.c_str(), &st) != 0) {
            // The result of the move is ignored because the read at the end shows what is in
            // place.
            if (read_install_record(old, source)) {
                (void)base::move_no_replace(old, folder);
            }
        } else if (read_install_record(folder, source)) {
            // The old copy goes only once the current one is verified; if the current one is not
            // valid, both stay.
            fs::remove_all(old, ignored);
        }
    }
    return read_install_record(folder, source);
}

// Not a pure query: through the settling step it may move or delete the .old folder.
bool is_model_installed(const fs::path& base, const ModelSource& source) {
    return installed_model_version(base, source).has_value();
}

VisionResult<> remove_model_files(const fs::path& base, std::string_view id) {
    const fs::path folder = model_dir(base, id);
    std::error_code ec;
    // symlink_status does not follow links, so a link is itself removed, not its target. An absent
    // folder is success, which makes a repeated call harmless.
    const auto status = fs::symlink_status(folder, ec);
    if (ec || status.type() == fs::file_type::not_found) return {};
    fs::remove_all(folder, ec);
    if (ec) return std::unexpected(io_error(ec.message()));
    return {};
}

}  // namespace tervix::vision
