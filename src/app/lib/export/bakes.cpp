#include "app/lib/export/bakes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "app/leftovers.h"
#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_files.h"
#include "app/lib/catalog/catalog_steps.h"
#include "app/lib/export/export_inputs.h"
#include "app/lib/export/export_job.h"
#include "app/lib/export/export_source.h"
#include "app/lib/export/export_stream.h"
#include "app/lib/frame/kill_points.h"
#include "app/lib/frame/text_files.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/library/folder_listing.h"
#include "app/lib/library/session_access.h"
#include "app/lib/preview/catalog_nodes.h"
#include "app/lib/preview/planted_geometry.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/probe_source.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/readers/pano_manifest.h"
#include "app/lib/readers/stack_manifest.h"
#include "app/lib/services/console_log.h"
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
#include "io/metadata/resolution.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

using Args = BakeCompositeArgs;

constexpr ArgField<Args> kFields[] = {
    arg_field<&Args::image_id, &command_arg_string>("imageId"),
    arg_field<&Args::graph, &parse_graph_arg>("graph"),
    arg_field<&Args::format, &command_arg_string>("format"),
    optional_arg_field<&Args::quality, &command_arg_u8>("quality"),
};

constexpr std::string_view kNotInFolderText = "that photograph is not in the open folder";

std::uint32_t side_u32(std::uint64_t side) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(side, UINT32_MAX));
}

// The camera record and the packet added to a JPEG's bytes, with the resolution.
void embed_bake_jpeg_metadata(std::vector<std::uint8_t>& jpeg, std::uint32_t width,
                              std::uint32_t height, const io::ExportMetadata* meta,
                              std::string_view xmp) {
    if (meta != nullptr) {
        io::jpeg_insert_exif(
            jpeg, io::build_exif_block(*meta, io::ExifOutputSize{width, height, kBakeDpi}));
    }
    io::jpeg_insert_xmp(jpeg, xmp);
    io::set_jpeg_dpi(jpeg, kBakeDpi);
}

std::string os_failure(const fs::path& path, int code) {
    return fmt::format("{}: {}", path.string(), os_error_text(code));
}

}  // namespace

std::expected<std::string, std::string> bake_format_extension(std::string_view format) {
    if (format == "jpeg" || format == "jpg") return std::string("jpg");
    if (format == "tiff") return std::string("tif");
    if (format == "dng") return std::string("dng");
    return std::unexpected(fmt::format("unknown bake format: {}", format));
}

std::optional<io::ExportMetadata> bake_metadata_source(const fs::path& photograph) {
    std::ifstream in(photograph, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> head(static_cast<std::size_t>(kBakeMetadataReadLimit));
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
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
    const io::ExportMetadata* meta = metadata ? &*metadata : nullptr;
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
            embed_bake_jpeg_metadata(*encoded, side_u32(picture.width), side_u32(picture.height),
                                     meta, xmp);
        }
    } else {
        return std::unexpected(fmt::format("unknown bake format: {}", extension));
    }
    if (!encoded) return std::unexpected(encoded.error().fmt());
    return std::move(*encoded);
}

std::expected<fs::path, std::string> write_bake_file(const fs::path& folder, std::string_view stem,
                                                     std::string_view extension,
                                                     std::span<const std::uint8_t> bytes,
                                                     const SiblingPathHeld& held) {
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    fs::path target = free_sibling_name(folder, stem, extension, held);
    // The whole file under a temporary name first: the final name never shows part of it.
    const fs::path temp = base::sibling_temp_path(target, "tmp");
    if (auto written = base::write_file_new(temp, view); !written) {
        return std::unexpected(os_failure(temp, written.error().code));
    }
    kill_point(kKillBakeWritten);
    for (;;) {
        auto moved = base::move_no_replace(temp, target);
        if (moved) break;
        if (moved.error().code != EEXIST) {
            std::error_code ec;
            fs::remove(temp, ec);
            return std::unexpected(os_failure(target, moved.error().code));
        }
        // Another writer took the name since it was found free: theirs stays.
        target = free_sibling_name(folder, stem, extension, held);
    }
    (void)base::fsync_folder(folder);
    return target;
}

std::expected<BakeSourcePaths, std::string> bake_source_paths(const fs::path& photograph) {
    if (!photograph.has_parent_path()) {
        return std::unexpected(std::string("the photograph has no folder"));
    }
    std::string extension = photograph.extension().string();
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
    if (!members.empty()) {
        const fs::path first(members.front());
        metadata = first.is_absolute() ? first : photograph.parent_path() / first;
    }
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

std::expected<fs::path, std::string> bake_and_write(BakeRequest request,
                                                    const SiblingPathHeld& held,
                                                    const std::function<bool()>& canceled) {
    auto paths = bake_source_paths(request.photograph);
    if (!paths) return std::unexpected(std::move(paths.error()));
    const fs::path& folder = paths->folder;
    const std::string name = request.photograph.filename().string();
    const std::string stem = request.photograph.stem().string();
    if (name.empty() || stem.empty()) {
        return std::unexpected(std::string("the photograph has no filename"));
    }
    if (!request.source && !request.rows) {
        return std::unexpected(std::string("the photograph was not decoded"));
    }
    try {
        const auto [width, height] = request.source
                                         ? std::pair{request.source->width, request.source->height}
                                         : request.rows->oriented_size();
        auto bytes = engine::buffer_byte_size(width, height, 1, kBakeBytesPerPixel);
        if (!bytes) return std::unexpected(bytes.error().message());
        auto scope = engine::reserve_memory_scoped(*bytes, kBakeMemoryLabel);
        if (!scope) return std::unexpected(scope.error().message());
        {
            std::error_code ec;
            (void)fs::file_size(paths->metadata, ec);
            if (ec)
                return std::unexpected(
                    fmt::format("{}: {}", paths->metadata.string(), ec.message()));
        }
        const std::optional<io::ExportMetadata> meta = bake_metadata_source(paths->metadata);
        io::RenderXmpFields fields;
        fields.source_name = name;
        if (meta && meta->date_time) fields.create_date = *meta->date_time;
        fields.keywords = request.keywords;
        fields.rating = std::min<std::uint8_t>(request.rating, 5);
        fields.rendered = true;
        const std::string xmp = io::build_render_xmp(fields);
        std::optional<std::vector<std::uint8_t>> file;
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
            whole = {};
            if (!source) return std::unexpected(std::move(source.error()));
            auto picture = render_export_image(*request.graph, std::move(*source), canceled,
                                               std::move(request.planted));
            if (!picture) return std::unexpected(std::move(picture.error()));
            auto encoded =
                encode_bake_picture(**picture, request.extension, request.quality, meta, xmp, name);
            picture->reset();
            if (!encoded) return std::unexpected(std::move(encoded.error()));
            file = std::move(*encoded);
        }
        if (canceled && canceled()) return std::unexpected(std::string(kBakeCanceledText));
        return write_bake_file(folder, stem, request.extension, *file, held);
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
}

std::expected<RegisteredBake, std::string> register_baked_file(
    catalog::Catalog& catalog, const fs::path& written, std::uint8_t rating,
    const std::vector<std::string>& keywords) {
    const fs::path folder = written.parent_path();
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
    auto image = catalog.image_by_id(*key);
    if (!image) return std::unexpected(db_error_to_string(std::move(image.error())));
    return RegisteredBake{*key, scan_photo_file(*image)};
}

namespace {

// What the bake takes from the catalog: the photograph's file (the listed one first), its rating
// and its keywords.
struct BakeSource {
    fs::path path;
    std::uint8_t rating = 0;
    std::vector<std::string> keywords;
};

std::expected<BakeSource, std::string> bake_source_record(const AppHooks& app,
                                                          std::string_view image_id) {
    auto listed = listed_photo_path(app, image_id);
    if (!listed) return std::unexpected(std::move(listed.error()));
    return with_catalog(
        app, [&](catalog::Catalog& catalog) -> std::expected<BakeSource, std::string> {
            BakeSource out;
            auto row = catalog.image_by_id(image_id);
            if (row) {
                out.path = *listed ? fs::path(**listed) : fs::path(row->path);
                out.rating = row->rating;
                auto keywords = catalog.keywords_of(image_id);
                if (!keywords)
                    return std::unexpected(db_error_to_string(std::move(keywords.error())));
                out.keywords = std::move(*keywords);
                std::sort(out.keywords.begin(), out.keywords.end());
                return out;
            }
            if (!*listed) return std::unexpected(std::string(kNotInFolderText));
            out.path = fs::path(**listed);
            return out;
        });
}

// A candidate name counts as taken when the catalog lists a photograph there (its file gone).
SiblingPathHeld held_in_catalog(const AppHooks& app) {
    return [&app](const fs::path& path) {
        auto id = with_catalog(
            app, [&](catalog::Catalog& catalog) { return catalog.image_id_by_path(path); });
        return id && id->has_value();
    };
}

}  // namespace

std::uint64_t full_size_bake_bytes_per_pixel(std::size_t targets) {
    return 48 + 4 * (std::max<std::size_t>(targets, 1) - 1);
}

std::expected<std::vector<BakeTargetResult>, std::string> render_bake_targets(
    engine::Executor& executor, const graph::Graph& graph, std::span<const std::string> targets,
    const engine::SourceTable& sources, const BakeOperation* progress) {
    if (progress != nullptr) {
        executor.set_cancel_check([progress]() { return progress->canceled(); });
    }
    struct Uninstall {
        engine::Executor& executor;
        ~Uninstall() { executor.set_cancel_check({}); }
    } uninstall{executor};
    std::vector<BakeTargetResult> results;
    results.reserve(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (progress != nullptr) {
            if (auto stepped = progress->render_step(i); !stepped) {
                return std::unexpected(std::move(stepped.error()));
            }
        }
        auto rendered = engine::render_graph(executor, graph, targets[i], sources);
        if (!rendered && progress != nullptr && progress->canceled()) {
            return std::unexpected(std::string(kBakeCanceledText));
        }
        BakeTargetResult result;
        if (rendered) {
            result.key = rendered->key;
            result.value = std::move(rendered->value);
        } else {
            result.value = std::unexpected(rendered.error().message());
        }
        results.push_back(std::move(result));
    }
    return results;
}

namespace {

// The full decode with its working set reserved; none (after the console line) when the bake
// falls back to the preview's size.
struct FullSource {
    engine::SharedImage picture;
    std::optional<engine::MemoryScopeExit> reservation;
};

std::expected<std::optional<FullSource>, std::string> open_full_bake_source(
    const AppHooks& app, std::string_view image_id, const UiGraphWire& ui, std::size_t targets,
    std::string_view noun) {
    auto decoded = decode_full_source(app, image_id, source_develop_options(ui));
    if (!decoded) {
        console_log(app, fmt::format("{} baked at the preview's size: the full-resolution decode "
                                     "failed ({})",
                                     noun, decoded.error()));
        return std::optional<FullSource>();
    }
    auto bytes = engine::buffer_byte_size((*decoded)->width, (*decoded)->height, 1,
                                          full_size_bake_bytes_per_pixel(targets));
    if (!bytes) return std::unexpected(bytes.error().message());
    auto reserved = engine::reserve_memory_scoped(*bytes, fmt::format("full-resolution {}", noun));
    if (!reserved) {
        console_log(app, fmt::format("{} baked at the preview's size: {}", noun,
                                     reserved.error().message()));
        return std::optional<FullSource>();
    }
    return std::optional<FullSource>(FullSource{std::move(*decoded), std::move(*reserved)});
}

}  // namespace

std::expected<FullSizeBake, std::string> bake_at_full_size(const AppHooks& app,
                                                           const UiGraphWire& ui,
                                                           std::string_view image_id,
                                                           std::span<const std::string> targets,
                                                           bool want_full, std::string_view noun,
                                                           const BakeOperation* progress) {
    if (progress != nullptr) {
        if (auto noted = progress->note(kBakeReadingFullLabel); !noted) {
            return std::unexpected(std::move(noted.error()));
        }
    }
    std::optional<FullSource> full;
    if (want_full) {
        auto opened = open_full_bake_source(app, image_id, ui, targets.size(), noun);
        if (!opened) return std::unexpected(std::move(opened.error()));
        if (*opened) full.emplace(std::move(**opened));
    }
    FullSizeBake out;
    if (full) {
        auto probe = probe_source_for_picture(app, ui, image_id, full->picture, true, true);
        if (!probe) return std::unexpected(std::move(probe.error()));
        full->picture.reset();
        out.width = probe->picture->width;
        out.height = probe->picture->height;
        engine::Executor executor;
        auto results =
            render_bake_targets(executor, *probe->graph, targets, probe->sources, progress);
        if (!results) return std::unexpected(std::move(results.error()));
        out.results = std::move(*results);
        out.full = true;
        if (full->reservation) out.reservation.emplace(std::move(*full->reservation));
        return out;
    }
    auto probe = open_probe_source(app, ui, image_id, kBakePreviewEdge, true);
    if (!probe) return std::unexpected(std::move(probe.error()));
    out.width = probe->picture->width;
    out.height = probe->picture->height;
    std::expected<std::vector<BakeTargetResult>, std::string> results =
        std::unexpected(std::string());
    auto leased = with_probe_executor(app, [&](engine::Executor& executor) {
        results = render_bake_targets(executor, *probe->graph, targets, probe->sources, progress);
    });
    if (!leased) return std::unexpected(std::move(leased.error()));
    if (!results) return std::unexpected(std::move(results.error()));
    out.results = std::move(*results);
    return out;
}

std::expected<void, std::string> drop_bake_if_canceled(const BakeOperation& operation,
                                                       const fs::path& written) {
    if (!operation.canceled()) return {};
    // The file is this bake's own, made a moment ago: nothing stays beside the photograph that
    // the user was told was not made.
    std::error_code ec;
    fs::remove(written, ec);
    return std::unexpected(std::string(kBakeCanceledText));
}

std::expected<void, std::string> prepare_bake_inputs(const AppHooks& app, std::string_view image_id,
                                                     ExportRequest& request) {
    const UiGraphWire& graph = *request.graph;
    auto planted = export_prepare_sources(app, graph, image_id);
    if (!planted) return std::unexpected(std::move(planted.error()));
    request.planted = std::move(*planted);
    auto vision = plant_export_vision_inputs(app, graph, image_id, request.planted);
    if (!vision) return std::unexpected(std::move(vision.error()));
    const ExportInputs inputs{
        .image_id = std::string(image_id),
        .source_file = request.source_file.value_or(fs::path()),
        .vision = std::move(*vision),
        .frame = export_request_frame(request),
        // A bake writes neither alpha nor layers, and what an export would say of them being
        // left out is not a bake's to say.
        .caps = ExtensionCaps{},
        .notes = {},
        .full_depth = true,
    };
    return prepare_export_inputs(
        app, inputs, request,
        [](std::string_view) -> std::expected<void, std::string> { return {}; });
}

std::span<const ArgField<BakeCompositeArgs>> bake_composite_arg_fields() {
    return kFields;
}

std::expected<ImageRow, std::string> bake_composite_blocking(const AppHooks& app,
                                                             BakeCompositeArgs args,
                                                             const BakeOperation& operation) {
    auto extension = bake_format_extension(args.format);
    if (!extension) return std::unexpected(std::move(extension.error()));
    if (auto noted = operation.note(kBakeReadingLabel); !noted) {
        return std::unexpected(std::move(noted.error()));
    }
    auto source = bake_source_record(app, args.image_id);
    if (!source) return std::unexpected(std::move(source.error()));
    const auto graph = std::make_shared<const UiGraphWire>(std::move(args.graph));
    // The full picture, never a preview: decoded whole, or its rows read as the render asks.
    auto photograph = operation.checked(
        open_export_photograph(app, args.image_id, source->path, source_develop_options(*graph)));
    if (!photograph) return std::unexpected(std::move(photograph.error()));
    ExportRequest prepared;
    prepared.graph = graph;
    prepared.source = std::move(photograph->pixels);
    prepared.rows = std::move(photograph->rows);
    prepared.source_file = source->path;
    if (auto inputs = prepare_bake_inputs(app, args.image_id, prepared); !inputs) {
        return std::unexpected(std::move(inputs.error()));
    }
    if (auto stepped = operation.later_step(kBakeCompositeStep); !stepped) {
        return std::unexpected(std::move(stepped.error()));
    }
    // A killed run leaves its temporary beside the photograph: the next start looks there.
    if (auto data = app_data_folder(app)) {
        if (auto paths = bake_source_paths(source->path))
            remember_export_folder(*data, paths->folder);
    }
    BakeRequest request;
    request.graph = graph;
    request.source = std::move(prepared.source);
    request.rows = std::move(prepared.rows);
    request.planted = std::move(prepared.planted);
    request.photograph = source->path;
    request.extension = *extension;
    request.quality = args.quality.value_or(kBakeDefaultQuality);
    request.rating = source->rating;
    request.keywords = source->keywords;
    auto written = bake_and_write(std::move(request), held_in_catalog(app),
                                  [&operation]() { return operation.canceled(); });
    if (!written) return std::unexpected(operation.failure_text(std::move(written.error())));
    if (auto kept = drop_bake_if_canceled(operation, *written); !kept) {
        return std::unexpected(std::move(kept.error()));
    }
    auto registered = with_catalog(app, [&](catalog::Catalog& catalog) {
        return register_baked_file(catalog, *written, source->rating, source->keywords);
    });
    if (!registered) {
        return std::unexpected(fmt::format("{} was written but not entered in the catalog: {}",
                                           written->string(), registered.error()));
    }
    if (auto listed = with_session(app,
                                   [&](Session& session) {
                                       register_document_step(session, registered->image_id,
                                                              written->string());
                                   });
        !listed) {
        return std::unexpected(std::move(listed.error()));
    }
    return std::move(registered->row);
}

CommandTask task_bake_composite(CallMessage message) {
    auto args = read_command_args(message, bake_composite_arg_fields());
    if (!args) co_return std::unexpected(std::move(args.error()));
    BakeOperation operation =
        begin_bake_operation(message.app, {}, {std::string(kBakeCompositeStep)});
    auto body = [app = message.app, args = std::move(*args),
                 operation = std::move(operation)]() mutable -> CommandResult {
        auto row = bake_composite_blocking(*app, std::move(args), operation);
        if (!row) return std::unexpected(std::move(row.error()));
        return CommandValue::json(write_image_row(*row));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
