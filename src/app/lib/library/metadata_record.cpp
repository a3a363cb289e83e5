#include "app/lib/library/metadata_record.h"

#include <sys/stat.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/library/rendered_files.h"
#include "app/lib/library/thumbnail_lookup.h"
#include "base/text.h"
#include "io/codecs/codecs.h"
#include "io/codecs/heic.h"
#include "io/image_decode.h"
#include "io/metadata/exif.h"
#include "io/metadata/export_metadata.h"
#include "io/metadata/metadata.h"
#include "io/metadata/sidecar.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

// At most `limit` bytes from the start of the file; empty when it cannot be read.
std::vector<std::uint8_t> read_file_prefix(const fs::path& path, std::uint64_t limit) {
    std::vector<std::uint8_t> bytes;
    std::ifstream in(path, std::ios::binary);
    if (!in) return bytes;
    bytes.resize(limit);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(limit));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
    return bytes;
}

// The whole file, or none.
std::optional<std::vector<std::uint8_t>> read_file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

bool has_any_value(const catalog::ExifSummary& row) {
    return row.camera || row.lens || row.shot_at || row.iso || row.aperture || row.shutter ||
           row.focal || row.exposure_bias || row.artist || row.copyright;
}

std::optional<double> ratio_or_zero(const std::optional<io::Rational>& value) {
    if (!value) return std::nullopt;
    if (value->den == 0) return 0.0;
    return static_cast<double>(value->num) / static_cast<double>(value->den);
}

catalog::ExifSummary exif_row_of_file(const fs::path& path) {
    catalog::ExifSummary row;
    if (is_merge_document(path)) return row;
    const std::vector<std::uint8_t> bytes = read_file_prefix(path, kMetadataReadLimit);
    io::ExportMetadata meta = io::read_embedded_exif(bytes);
    row.camera = io::camera_name(meta);
    row.lens = std::move(meta.lens_model);
    row.shot_at = std::move(meta.date_time);
    row.iso = meta.iso;
    row.aperture = ratio_or_zero(meta.f_number);
    if (meta.exposure_time)
        row.shutter = io::format_shutter(meta.exposure_time->num, meta.exposure_time->den);
    row.focal = ratio_or_zero(meta.focal_length);
    row.exposure_bias = ratio_or_zero(meta.exposure_bias);
    row.artist = std::move(meta.artist);
    row.copyright = std::move(meta.copyright);
    return row;
}

// A value rounded to 1 / `scale` as the rational the display formats read.
std::int64_t scaled(double value, double scale) {
    return static_cast<std::int64_t>(std::llround(value * scale));
}

std::string flag_label(catalog::ImageFlag flag) {
    return flag == catalog::ImageFlag::None ? std::string()
                                            : std::string(catalog::image_flag_text(flag));
}

struct FileFacts {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    bool modified_known = false;
};

FileFacts file_facts(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    FileFacts facts;
    facts.size = static_cast<std::uint64_t>(st.st_size);
    if (st.st_mtim.tv_sec >= 0) {
        facts.modified = st.st_mtim.tv_sec;
        facts.modified_known = true;
    }
    return facts;
}

std::string utc_minutes_text(std::int64_t seconds) {
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm parts{};
    ::gmtime_r(&when, &parts);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", parts.tm_year + 1900, parts.tm_mon + 1,
                       parts.tm_mday, parts.tm_hour, parts.tm_min);
}

}  // namespace

std::expected<catalog::CatalogImage, std::string> with_catalog_for_source(const AppHooks& app,
                                                                          const std::string& id) {
    return with_catalog(app, [&](catalog::Catalog& catalog) { return catalog.image_by_id(id); });
}

std::expected<catalog::ExifSummary, std::string> photo_exif_row(const AppHooks& app,
                                                                const std::string& id,
                                                                const fs::path& path) {
    auto stored = with_catalog(app, [&](catalog::Catalog& catalog) { return catalog.exif_of(id); });
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (*stored && (*stored)->second >= kExifReaderVersion && has_any_value((*stored)->first))
        return std::move((*stored)->first);
    catalog::ExifSummary fresh = exif_row_of_file(path);
    auto written = with_catalog(app, [&](catalog::Catalog& catalog) {
        return catalog.put_exif(id, fresh, kExifReaderVersion);
    });
    if (!written) return std::unexpected(std::move(written.error()));
    return fresh;
}

std::expected<ImageMetadata, std::string> image_metadata_record(const AppHooks& app,
                                                                const std::string& id,
                                                                const fs::path& path) {
    auto row = with_catalog_for_source(app, id);
    if (!row) return std::unexpected(std::move(row.error()));
    const FileFacts facts = file_facts(path);
    auto exif = photo_exif_row(app, id, path);
    if (!exif) return std::unexpected(std::move(exif.error()));

    ImageMetadata record;
    record.id = id;
    record.name = row->file_name;
    record.path = base::utf8_lossy(path.string());
    record.size = facts.size;
    record.modified = facts.modified;
    if (row->width && row->height) {
        record.width = row->width;
        record.height = row->height;
    } else if (auto bytes = read_file_bytes(path)) {
        if (auto size = io::probe_dimensions(path, *bytes)) {
            record.width = static_cast<std::uint32_t>(size->first);
            record.height = static_cast<std::uint32_t>(size->second);
            (void)with_catalog_inner(app, [&](CatalogInner& inner) {
                if (inner.catalog)
                    (void)inner.catalog->set_dimensions(id, *record.width, *record.height);
                return true;
            });
        }
    }
    record.stars = row->rating;
    record.flag = flag_label(row->flag);
    record.edited = row->edited;
    record.camera = std::move(exif->camera);
    record.lens = std::move(exif->lens);
    record.shot_at = std::move(exif->shot_at);
    record.iso = exif->iso;
    if (exif->aperture) record.aperture = io::format_aperture(scaled(*exif->aperture, 100), 100);
    record.shutter = std::move(exif->shutter);
    if (exif->focal) record.focal = io::format_focal_length(scaled(*exif->focal, 1), 1);
    if (exif->exposure_bias)
        record.exposure_bias = io::format_exposure_bias(scaled(*exif->exposure_bias, 100), 100);
    record.artist = std::move(exif->artist);
    record.copyright = std::move(exif->copyright);
    record.baked_from = read_bake_metadata(path).raw_file_name;
    std::error_code ec;
    record.sidecar = fs::exists(io::sidecar_path(path), ec);
    return record;
}

std::vector<ImageMetadata> collect_metadata_records(
    const AppHooks& app, std::span<const std::pair<std::string, std::string>> rows) {
    std::vector<ImageMetadata> records;
    for (const auto& [id, path] : rows) {
        if (auto record = image_metadata_record(app, id, path))
            records.push_back(std::move(*record));
    }
    return records;
}

std::vector<MetadataField> metadata_fields_of_file(const fs::path& path) {
    const std::vector<std::uint8_t> bytes = read_file_prefix(path, kMetadataReadLimit);
    std::vector<MetadataField> fields;
    const io::CodecRow& codec = io::guess_codec(bytes);
    if (codec.guessed && codec.format != io::kUnknownFormat && codec.format != io::kHeicFormat)
        fields.push_back({"File", "File Type", std::string(codec.format.name)});
    if (const FileFacts facts = file_facts(path); facts.modified_known)
        fields.push_back({"File", "File Modified", utc_minutes_text(facts.modified)});
    for (io::MetadataRow& row : io::read_metadata_rows(bytes))
        fields.push_back({std::move(row.group), std::move(row.name), std::move(row.value)});
    return fields;
}

}  // namespace tervix::app
