/*
 * Turns a photograph's edits into a finished picture file beside it and enters that file in the
 * catalog. bake_and_write drives the first half: it finds the folder and the file lending the
 * camera record, reserves memory, builds the XMP packet, gets encoded bytes and hands them to
 * write_bake_file. The bytes come from a JPEG streamed in bands when that works out, otherwise
 * from a whole render passed to encode_bake_picture. register_baked_file is a separate step that
 * needs the file already written, since it reads the listing row from it.
 */
#include "app/lib/export/bakes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "app/lib/catalog/catalog_steps.h"
#include "app/lib/export/export_job.h"
#include "app/lib/export/export_stream.h"
#include "app/lib/frame/kill_points.h"
#include "app/lib/frame/text_files.h"
#include "app/lib/library/folder_listing.h"
#include "app/lib/readers/pano_manifest.h"
#include "app/lib/readers/stack_manifest.h"
#include "base/fs.h"
#include "catalog/image_keys.h"
#include "catalog/scan.h"
#include "engine/memory.h"
#include "io/encode/dng_write.h"
#include "io/encode/jpeg_encode.h"
#include "io/encode/tiff_encode.h"
#include "io/metadata/exif.h"
#include "io/metadata/metadata_embed.h"
#include "io/metadata/render_xmp.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

// Saturates instead of wrapping: a side of 4294967296 becomes 4294967295, where a bare cast would
// give 0.
std::uint32_t bake_side_u32(std::uint64_t side) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(side, UINT32_MAX));
}

// The camera record (when there is one, with the bake's resolution) and then the packet added to
// a JPEG's bytes.
void embed_bake_jpeg_metadata(std::vector<std::uint8_t>& jpeg, std::uint32_t width,
                              std::uint32_t height, const io::ExportMetadata* meta,
                              std::string_view xmp) {
    // Without a camera record the JPEG still gets its XMP packet, just no EXIF block.
    if (meta != nullptr) {
        io::jpeg_insert_exif(
            jpeg, io::build_exif_block(*meta, io::ExifOutputSize{width, height, kBakeDpi}));
    }
    io::jpeg_insert_xmp(jpeg, xmp);
}

}  // namespace

// The result is the spelling the rest of the bake compares against: encode_bake_picture knows
// "tif" but rejects "tiff", so a format has to pass through here before it becomes a request's
// extension.
std::expected<std::string, std::string> bake_format_extension(std::string_view format) {
    if (format == "jpeg" || format == "jpg") return std::string("jpg");
    if (format == "tiff") return std::string("tif");
    if (format == "dng") return std::string("dng");
    return std::unexpected(fmt::format("unknown bake format: {}", format));
}

// Answers none for an unopenable file, an empty one and one whose EXIF yields nothing alike. The
// caller treats none as "no camera record" and bakes on, so this is never a reason to fail.
std::optional<io::ExportMetadata> bake_metadata_source(const fs::path& photograph) {
    std::ifstream in(photograph, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> head(static_cast<std::size_t>(kBakeMetadataReadLimit));
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // A file shorter than the limit ends the read early and sets the stream's fail state, so the
    // count decides, not the state: a 300000-byte file leaves 300000 bytes in head. Without the
    // cut, the parser would see the zero padding behind them.
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    if (head.empty()) return std::nullopt;
    io::ExportMetadata meta = io::read_embedded_exif(head);
    if (meta.is_empty()) return std::nullopt;
    return meta;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_bake_picture(
    const engine::RgbaImage& picture, std::string_view extension, std::uint8_t quality,
    const std::optional<io::ExportMetadata>& metadata, std::string_view xmp,
    std::string_view source_name) {
    // Points into the caller's optional, so it holds only for this call; null tells the encoders
    // there is no camera record.
    const io::ExportMetadata* meta = metadata ? &*metadata : nullptr;
    // A starting value the type needs; each branch that reaches the check below replaces it, and
    // an unknown extension returns before that.
    io::EncodeResult encoded = std::unexpected(io::ImageIoError::unsupported());
    if (extension == "dng") {
        encoded = io::encode_dng_rendered_bake(picture, meta, xmp, source_name);
    } else if (extension == "tif") {
        io::Tiff16Options options;
        options.xmp = xmp;
        options.metadata = meta;
        options.dpi = kBakeDpi;
        encoded = io::encode_tiff16(picture, options);
    } else if (extension == "jpg") {
        encoded = io::encode_jpeg(picture, io::clamp_quality(quality));
        if (encoded) {
            // Runs only on a successful encode, since it edits the encoded bytes in place. The
            // TIFF and DNG encoders take the record and packet as arguments instead.
            embed_bake_jpeg_metadata(*encoded, bake_side_u32(picture.width),
                                     bake_side_u32(picture.height), meta, xmp);
        }
    } else {
        return std::unexpected(fmt::format("unknown bake format: {}", extension));
    }
    if (!encoded) return std::unexpected(encoded.error().fmt());
    return std::move(*encoded);
}

// Finding a free name and taking it are two separate moments, so the name found is only a
// candidate. The move that refuses to replace settles it, and a lost race leads to another search
// rather than an overwrite.
std::expected<fs::path, std::string> write_bake_file(const fs::path& folder, std::string_view stem,
                                                     std::string_view extension,
                                                     std::span<const std::uint8_t> bytes,
                                                     const SiblingPathHeld& held) {
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    fs::path target = free_sibling_name(folder, stem, extension, held);
    // The whole file under a temporary name first: the final name never shows part of it.
    const fs::path temp = base::sibling_temp_path(target, "tmp");
    if (auto written = base::write_file_new(temp, view); !written) {
        // Named by the file the bake was to become: the temporary is gone again.
        return std::unexpected(
            file_write_failure_text("The baked file", target, written.error().code));
    }
    kill_point(kKillBakeWritten);
    // The bytes are written once; only the target changes between rounds. If "IMG_1_2.jpg" appears
    // after it was found free, the move reports EEXIST, the search runs again and may give
    // "IMG_1_3.jpg", and the same temporary is moved there. Any other error removes the temporary
    // and ends the bake, its text naming the latest target.
    for (;;) {
        auto moved = base::move_no_replace(temp, target);
        if (moved) break;
        if (moved.error().code != EEXIST) {
            std::error_code ec;
            fs::remove(temp, ec);
            return std::unexpected(
                file_write_failure_text("The baked file", target, moved.error().code));
        }
        // Another writer took the name since it was found free: theirs stays.
        target = free_sibling_name(folder, stem, extension, held);
    }
    (void)base::fsync_folder(folder);
    // The name actually taken, which can differ from the first one found; callers must use this
    // path and not rebuild it from the stem.
    return target;
}

std::expected<BakeSourcePaths, std::string> bake_source_paths(const fs::path& photograph) {
    if (!photograph.has_parent_path()) {
        return std::unexpected(std::string("the photograph has no folder"));
    }
    std::string extension = photograph.extension().string();
    // path::extension keeps its leading dot, while the catalog checks are given the text without
    // it. A name with no extension gives an empty string, which has nothing to erase.
    if (!extension.empty()) extension.erase(0, 1);
    std::vector<std::string> members;
    if (catalog::is_stack_extension(extension)) {
        auto manifest = read_stack_manifest(photograph);
        if (!manifest) return std::unexpected(std::move(manifest.error()));
        members = std::move(manifest->members);
    } else if (catalog::is_pano_extension(extension)) {
        auto manifest = load_pano_manifest_file(photograph);
        if (!manifest) return std::unexpected(std::move(manifest.error()));
        members = std::move(manifest->members);
    }
    fs::path metadata = photograph;
    // A relative first frame is resolved against the document's folder, not the working directory:
    // a document in /photos/set listing "frames/1.dng" gives /photos/set/frames/1.dng, so the bake
    // lands in /photos/set/frames. With no members, the photograph itself stays the metadata file.
    if (!members.empty()) {
        const fs::path first(members.front());
        metadata = first.is_absolute() ? first : photograph.parent_path() / first;
    }
    // Taken before metadata is moved into the result below.
    const fs::path folder =
        metadata.has_parent_path() ? metadata.parent_path() : photograph.parent_path();
    return BakeSourcePaths{std::move(metadata), folder};
}

namespace {

// A JPEG rendered in bands straight into the encoder from the photograph's rows, when the
// streamed road can follow the graph; none otherwise.
std::expected<std::optional<std::vector<std::uint8_t>>, std::string> streamed_bake_jpeg(
    BakeRequest& request, const std::optional<io::ExportMetadata>& meta, std::string_view xmp,
    const std::function<bool()>& canceled) {
    // Copied rather than moved out of the request, because the caller still needs the graph, rows
    // and planted pictures when this road gives no file.
    ExportRequest streamed;
    streamed.graph = request.graph;
    streamed.rows = request.rows;
    streamed.planted = request.planted;
    streamed.source_file = request.photograph;
    ExportJobSettings settings;
    settings.format = "jpeg";
    settings.quality = io::clamp_quality(request.quality);
    settings.dpi = kBakeDpi;
    settings.keep_metadata = false;  // the bake's own record and packet go in below
    // The callback answers whether to go on, the reverse of `canceled`; an empty `canceled` means
    // go on.
    auto file = stream_export_file(streamed, "jpg", settings, [&](std::uint64_t, std::uint64_t) {
        return !(canceled && canceled());
    });
    if (!file) return std::unexpected(std::move(file.error()));
    if (!*file) return std::optional<std::vector<std::uint8_t>>();
    embed_bake_jpeg_metadata((*file)->bytes, (*file)->width, (*file)->height,
                             meta ? &*meta : nullptr, xmp);
    return std::optional<std::vector<std::uint8_t>>(std::move((*file)->bytes));
}

}  // namespace

// Takes the request by value because the whole render moves the picture, rows and planted pictures
// out of it.
std::expected<fs::path, std::string> bake_and_write(BakeRequest request,
                                                    const SiblingPathHeld& held,
                                                    const std::function<bool()>& canceled) {
    auto paths = bake_source_paths(request.photograph);
    if (!paths) return std::unexpected(std::move(paths.error()));
    const fs::path& folder = paths->folder;
    // Own copies of the name and stem, used for the packet, the DNG and the output name. The bake
    // keeps the photograph's stem even when a stack or panorama sends it to its first frame's
    // folder.
    const std::string name = request.photograph.filename().string();
    const std::string stem = request.photograph.stem().string();
    if (name.empty() || stem.empty()) {
        return std::unexpected(std::string("the photograph has no filename"));
    }
    // Must come before the size is read: with no decoded picture the size is asked of the rows,
    // which would then be a null dereference.
    if (!request.source && !request.rows) {
        return std::unexpected(std::string("the photograph was not decoded"));
    }
    try {
        const auto [width, height] = request.source
                                         ? std::pair{request.source->width, request.source->height}
                                         : request.rows->oriented_size();
        // 64 bytes a pixel: a 6000 x 4000 photograph reserves 24,000,000 x 64 = 1,536,000,000
        // bytes. The scope lives to the end of the try block, so it covers the render, the encode
        // and the write.
        auto bytes = engine::buffer_byte_size(width, height, 1, kBakeBytesPerPixel);
        if (!bytes) return std::unexpected(bytes.error().message());
        auto scope = engine::reserve_memory_scoped(*bytes, kBakeMemoryLabel);
        if (!scope) return std::unexpected(scope.error().message());
        // Declared outside the block so the record outlives the read reservation, which ends with
        // the block.
        std::optional<io::ExportMetadata> meta;
        {
            std::error_code ec;
            // A missing metadata file ends the bake here, with the path in the text, while a file
            // that is there but holds no record lets it continue.
            const std::uintmax_t size = fs::file_size(paths->metadata, ec);
            if (ec)
                return std::unexpected(
                    fmt::format("{}: {}", paths->metadata.string(), ec.message()));
            // The bytes the EXIF read holds, only while it runs.
            auto read_scope = engine::reserve_memory_scoped(
                std::min<std::uint64_t>(size, kBakeMetadataReadLimit), kBakeMetadataLabel);
            if (!read_scope) return std::unexpected(read_scope.error().message());
            meta = bake_metadata_source(paths->metadata);
        }
        io::RenderXmpFields fields;
        fields.source_name = name;
        if (meta && meta->date_time) fields.create_date = *meta->date_time;
        fields.keywords = request.keywords;
        fields.rating = std::min<std::uint8_t>(request.rating, 5);
        fields.rendered = true;
        const std::string xmp = io::build_render_xmp(fields);
        std::optional<std::vector<std::uint8_t>> file;
        // Tried whenever rows are at hand, even if a decoded picture is too; TIFF and DNG go
        // straight to the whole render.
        if (request.extension == "jpg" && request.rows) {
            auto streamed = streamed_bake_jpeg(request, meta, xmp, canceled);
            if (!streamed) return std::unexpected(std::move(streamed.error()));
            file = std::move(*streamed);
        }
        if (!file) {
            ExportRequest whole;
            whole.source = std::move(request.source);
            whole.rows = std::move(request.rows);
            auto source = whole_export_source(whole);
            // Lets go of the picture and rows held here before the render, so that `source` is
            // what carries the pixels on.
            whole = {};
            if (!source) return std::unexpected(std::move(source.error()));
            auto picture = render_export_image(*request.graph, std::move(*source), canceled,
                                               std::move(request.planted));
            if (!picture) return std::unexpected(std::move(picture.error()));
            auto encoded =
                encode_bake_picture(**picture, request.extension, request.quality, meta, xmp, name);
            // Drops this hold on the rendered pixels once they are encoded, before the file is
            // written.
            picture->reset();
            if (!encoded) return std::unexpected(std::move(encoded.error()));
            file = std::move(*encoded);
        }
        // The last point where a cancel leaves nothing on disk; one arriving during the write is
        // not seen here. The function object is tested first because calling an empty one throws.
        if (canceled && canceled()) return std::unexpected(std::string(kBakeCanceledText));
        return write_bake_file(folder, stem, request.extension, *file, held);
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
}

// The order matters: the image row needs the folder's id, and the rating and keywords are set by
// the key that row was inserted under.
std::expected<RegisteredBake, std::string> register_baked_file(
    catalog::Catalog& catalog, const fs::path& written, std::uint8_t rating,
    const std::vector<std::string>& keywords) {
    const fs::path folder = written.parent_path();
    // A bare file name such as "IMG_1.jpg" has an empty parent path.
    if (folder.empty()) return std::unexpected(std::string("no folder"));
    auto folder_id = catalog.upsert_folder(folder);
    if (!folder_id) return std::unexpected(db_error_to_string(std::move(folder_id.error())));
    auto key = catalog::unique_image_key(catalog, written);
    if (!key) return std::unexpected(db_error_to_string(std::move(key.error())));
    if (auto inserted = catalog.insert_image(*key, written, *folder_id); !inserted) {
        return std::unexpected(db_error_to_string(std::move(inserted.error())));
    }
    if (rating != 0) {
        if (auto rated = catalog.set_rating(*key, rating); !rated) {
            return std::unexpected(db_error_to_string(std::move(rated.error())));
        }
    }
    if (!keywords.empty()) {
        if (auto tagged = catalog.set_keywords(*key, keywords); !tagged) {
            return std::unexpected(db_error_to_string(std::move(tagged.error())));
        }
    }
    // Read back after the rating and keywords are set, so the listing row is built from the
    // catalog's stored record rather than from the arguments.
    auto image = catalog.image_by_id(*key);
    if (!image) return std::unexpected(db_error_to_string(std::move(image.error())));
    return RegisteredBake{*key, scan_photo_file(*image)};
}

}  // namespace tervix::app
