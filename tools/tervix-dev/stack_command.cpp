// tervix-dev stack merge --mode hdr|mean|median|max|min [--align] [--median-budget-mb N]
//                        [--keep-going] OUT.pfm|OUT.tif FILE...
//
// Merges the frames through the application's stack merge (merge_stack_frames): every FILE
// decoded as a stack member (scene-linear, no capture sharpening), the first readable one setting
// the size. Unreadable frames and frames of another size are named on stderr ("left out: FILE:
// reason"); the merge then fails (exit 1, nothing written), unless --keep-going asks for the
// merge of the others, whose summary names them under "left_out". With
// --align each frame's whole-pixel offset against the first is found; "hdr" finds the exposures
// first. Bands are merged within the median budget (default 512 MiB, never more than the memory
// plan gives them), each frame decoded again for every further band; an unaligned median of
// several bands reads its members a band of rows at a time where they allow it (JPEG), so no frame
// is decoded whole. OUT.pfm gets the linear floats, OUT.tif a 16-bit sRGB TIFF (written into the
// file band by band as the median finishes them when the members were read by rows, the merged
// picture never held). Prints a JSON summary:
// frames kept and left out, offsets, exposures, bands, the accumulator's bytes
// ("estimated_bytes") and what the merge reserved for itself and one batch of frames
// ("reserved_bytes"), within the memory cap of TERVIX_MEMORY_LIMIT_MB when it is set.
//
// tervix-dev stack write DOC --mode M [--no-align] MEMBER...
//   writes a stack document (members are file names beside it), as the catalog creates one.
// tervix-dev stack open DOC OUT.tif|OUT.pfm [--reduced EDGE] [--budget-mb N]
//   merges the document as opening it does (merge_stack's frames and merge, a TIFF written as the
//   merge of OUT.tif above writes it): frames in batches within the memory
//   budget (the machine's, TERVIX_MEMORY_LIMIT_MB's cap, or N MiB), at full size or reduced to EDGE, going on without the
//   frames it cannot use; notices and progress go to stderr, a JSON line with the picture's size,
//   the number of frames left out and the notices (which name them) to stdout.
#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/render_preview.h"
#include "app/lib/readers/stack_manifest.h"
#include "app/lib/stacks/stack_merge.h"
#include "engine/memory.h"
#include "engine/stack.h"
#include "io/encode/tiff_encode.h"
#include "io/image_decode.h"
#include "json.h"
#include "picture_out.h"

namespace tervix::dev {

namespace {

constexpr std::uint64_t kDefaultBudgetMib = 512;
constexpr std::uint64_t kMaxBudgetMib = 1ull << 20;

int stack_usage() {
    std::fputs(
        "usage: tervix-dev stack merge --mode hdr|mean|median|max|min [--align] "
        "[--median-budget-mb N] [--keep-going] OUT.pfm|OUT.tif FILE...\n"
        "       tervix-dev stack write DOC --mode M [--no-align] MEMBER...\n"
        "       tervix-dev stack open DOC OUT.tif|OUT.pfm [--reduced EDGE] [--budget-mb N]\n",
        stderr);
    return 2;
}

std::optional<std::uint64_t> stack_whole_number(std::string_view v, std::uint64_t most) {
    std::uint64_t n = 0;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
    if (r.ec != std::errc{} || r.ptr != v.data() + v.size() || n == 0 || n > most)
        return std::nullopt;
    return n;
}

struct MergeArgs {
    engine::StackMode mode = engine::StackMode::Mean;
    bool align = false;
    bool keep_going = false;  // merge what reads when frames are left out
    std::uint64_t budget_mib = kDefaultBudgetMib;
    std::filesystem::path out;
    std::vector<std::filesystem::path> files;
};

std::optional<MergeArgs> parse_merge_args(std::span<char*> args) {
    MergeArgs m;
    bool have_mode = false;
    std::vector<std::string_view> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--align") {
            m.align = true;
        } else if (a == "--keep-going") {
            m.keep_going = true;
        } else if ((a == "--mode" || a == "--median-budget-mb") && i + 1 < args.size()) {
            const std::string_view v = args[++i];
            if (a == "--mode") {
                const auto mode = engine::stack_mode_from_name(v);
                if (!mode) return std::nullopt;
                m.mode = *mode;
                have_mode = true;
            } else {
                const auto budget = stack_whole_number(v, kMaxBudgetMib);
                if (!budget) return std::nullopt;
                m.budget_mib = *budget;
            }
        } else if (a.starts_with("--")) {
            return std::nullopt;
        } else {
            rest.push_back(a);
        }
    }
    if (!have_mode || rest.size() < 2) return std::nullopt;
    m.out = rest[0];
    for (std::size_t i = 1; i < rest.size(); ++i) m.files.emplace_back(rest[i]);
    return m;
}

bool is_tiff(const std::filesystem::path& out) {
    const std::string ext = out.extension().string();
    return ext == ".tif" || ext == ".tiff";
}

std::optional<std::string> write_result(const engine::RgbaImage& image,
                                        const std::filesystem::path& out) {
    if (is_tiff(out)) {
        // Straight into the file, run by run, as encode_tiff16 would have made it.
        return write_picture_pieces(out, [&image](const PicturePieceSink& put) {
            auto written = io::encode_tiff16_pieces(image, io::Tiff16Options{}, put);
            return written ? std::optional<std::string>() : written.error().fmt();
        });
    }
    return write_picture(image, out);
}

// The merged rows of a TIFF output written into the file as the bands are finished (the merge
// vouches that its rows are opaque: the file is RGB, as encode_tiff16 writes such a picture).
struct TiffFileRows {
    std::optional<io::Tiff16RowWriter> writer;
    std::optional<std::string> failure;
};

// Rows converted and written at a time: the merge's handed pieces.
constexpr std::uint64_t kFileRunRows = 64;

engine::StackRowSink tiff_file_rows(TiffFileRows& rows, const PicturePieceSink& put,
                                    std::uint64_t width, std::uint64_t height) {
    auto writer = io::begin_tiff16_rows(width, height, false, kFileRunRows, true,
                                        io::Tiff16Options{}, put);
    if (!writer) {
        rows.failure = writer.error().fmt();
        return [](std::uint64_t, const engine::RgbaImage&) {};
    }
    rows.writer = std::move(*writer);
    return [&rows](std::uint64_t first_row, const engine::RgbaImage& band) {
        if (rows.failure) return;
        if (auto written = io::write_tiff16_rows(*rows.writer, first_row, band); !written)
            rows.failure = written.error().fmt();
    };
}

// A merge and its output: the merge's answer (none when the file could not be opened for it),
// the file's failure, and the picture's size.
struct MergedToFile {
    std::optional<std::expected<app::MergedStack, std::string>> merged;
    std::optional<std::string> written;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // The merge's failure, else the file's.
    std::string failure() const {
        return merged && !*merged ? merged->error() : written.value_or("");
    }
};

// The frames merged by `merge` with a TIFF output at `out`: a median read by rows hands its bands
// to the file as they are finished, so the merged picture is never held, and the file is written
// behind the merge; a merge that holds its picture (every other one, and one that went on to whole
// decodes after rows were written) has the file written from it afterwards.
MergedToFile merge_into_tiff(
    app::StackFrames& frames, const std::filesystem::path& out,
    const std::function<std::expected<app::MergedStack, std::string>(const app::StackFrames&)>&
        merge) {
    MergedToFile result;
    bool held = false;
    // Outlives the writing thread, which may still write its run buffers when the merge returns.
    TiffFileRows rows;
    result.written = write_picture_pieces_behind(out, [&](const PicturePieceSink& put) {
        frames.output_rows = [&rows, &put](std::uint64_t width, std::uint64_t height) {
            return tiff_file_rows(rows, put, width, height);
        };
        frames.output_pixel_bytes = 0;
        frames.output_piece_pixel_bytes = 12;  // two run buffers of 16-bit RGB
        result.merged = merge(frames);
        if (!*result.merged) return std::optional<std::string>(result.merged->error());
        if (rows.failure) return rows.failure;
        if ((*result.merged)->by_rows && rows.writer) {
            result.width = rows.writer->width;
            result.height = rows.writer->height;
            return std::optional<std::string>();
        }
        // Any failure text makes write_picture_pieces remove what was written; this one is never
        // shown: the picture the merge holds is written whole below.
        held = true;
        return std::optional<std::string>("the merged picture is written whole");
    });
    if (held) {
        const engine::RgbaImage& picture = (*result.merged)->picture;
        result.width = picture.width;
        result.height = picture.height;
        result.written = write_result(picture, out);
    }
    return result;
}

// The frames merged by `merge` into `out`: a TIFF as merge_into_tiff writes it, a PFM from the
// merged picture.
MergedToFile merge_output(
    app::StackFrames& frames, const std::filesystem::path& out,
    const std::function<std::expected<app::MergedStack, std::string>(const app::StackFrames&)>&
        merge) {
    if (is_tiff(out)) return merge_into_tiff(frames, out, merge);
    MergedToFile result;
    result.merged = merge(frames);
    if (*result.merged) {
        const engine::RgbaImage& picture = (*result.merged)->picture;
        result.width = picture.width;
        result.height = picture.height;
        result.written = write_result(picture, out);
    }
    return result;
}

// The frames as given merged by the application's own merge, each decoded as a stack member
// without capture sharpening (an unaligned median of several bands reads them by rows, and a
// TIFF output then takes its rows band by band).
int merge(const MergeArgs& m) {
    app::StackFrames frames;
    frames.document = m.out;
    frames.paths = m.files;
    for (const std::filesystem::path& file : m.files) frames.names.push_back(file.string());
    frames.mode = m.mode;
    frames.align = m.align;
    frames.band_budget = m.budget_mib << 20;
    io::ImageDecodeOptions options;
    options.sharpen_percent = 0;
    const app::FrameDecode decode = [&options](const std::filesystem::path& path) {
        return app::decode_full_stack_frame(options, path);
    };
    const app::StackNotice notice = [](std::string_view text) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    };
    frames.read_rows = app::read_full_stack_frame_rows;
    // The program's merges run under the memory cap of TERVIX_MEMORY_LIMIT_MB when it is set.
    std::optional<engine::MemoryBudgetOverride> capped;
    if (auto cap = app::preview_memory_cap()) capped.emplace(std::move(cap));
    nlohmann::json left_out = nlohmann::json::array();
    // Frames named on the command line that did not make it into the picture: not the merge asked
    // for, unless the caller said to go on without them (nothing is written then).
    const auto merge = [&](const app::StackFrames& f)
        -> std::expected<app::MergedStack, std::string> {
        auto merged = app::merge_stack_frames(f, decode, notice, false, 0, {});
        if (!merged) return merged;
        for (const app::StackLeftOut& out : merged->left_out) {
            const std::string file = m.files[out.frame].string();
            std::fprintf(stderr, "left out: %s: %s\n", file.c_str(), out.reason.c_str());
            left_out.push_back({{"file", file}, {"reason", out.reason}});
        }
        if (!merged->left_out.empty() && !m.keep_going) {
            return std::unexpected(fmt::format(
                "{} of {} frames were left out; nothing written (--keep-going merges the others)",
                merged->left_out.size(), m.files.size()));
        }
        return merged;
    };
    MergedToFile result = merge_output(frames, m.out, merge);
    if (!result.merged || !*result.merged || result.written) {
        std::fprintf(stderr, "tervix-dev stack merge: %s\n", result.failure().c_str());
        return 1;
    }
    nlohmann::json kept_json = nlohmann::json::array();
    for (const app::StackFramePlacement& kept : (*result.merged)->kept)
        kept_json.push_back({{"file", m.files[kept.frame].string()},
                             {"dx", kept.offset.dx},
                             {"dy", kept.offset.dy},
                             {"exposure", kept.exposure.value_or(1.0f)}});
    const nlohmann::json summary = {
        {"mode", engine::stack_mode_name(m.mode)},
        {"width", result.width},
        {"height", result.height},
        {"frames", kept_json},
        {"left_out", left_out},
        {"bands", (*result.merged)->passes},
        {"estimated_bytes", engine::stack_memory_estimate(result.width, result.height, m.mode,
                                                          m.files.size(), m.budget_mib << 20)},
        {"reserved_bytes", (*result.merged)->reserved}};
    std::puts(summary.dump(2).c_str());
    return 0;
}

int write_document(std::span<char*> args) {
    if (args.empty()) return stack_usage();
    app::StackManifest manifest;
    const std::filesystem::path document = args[0];
    bool have_mode = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--mode" && i + 1 < args.size()) {
            manifest.mode = args[++i];
            have_mode = true;
        } else if (a == "--no-align") {
            manifest.align = false;
        } else if (a.starts_with("--")) {
            return stack_usage();
        } else {
            manifest.members.emplace_back(a);
        }
    }
    if (!have_mode) return stack_usage();
    if (auto written = app::write_stack_manifest(document, manifest); !written) {
        std::fprintf(stderr, "tervix-dev stack write: %s\n", written.error().c_str());
        return 1;
    }
    return 0;
}

int open_document(std::span<char*> args) {
    if (args.size() < 2) return stack_usage();
    const std::filesystem::path document = args[0];
    const std::filesystem::path out = args[1];
    std::optional<std::uint64_t> edge;
    std::optional<std::uint64_t> budget_mib;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if ((a == "--reduced" || a == "--budget-mb") && i + 1 < args.size()) {
            const auto n = stack_whole_number(args[++i], kMaxBudgetMib);
            if (!n) return stack_usage();
            (a == "--reduced" ? edge : budget_mib) = *n;
        } else {
            return stack_usage();
        }
    }
    // N MiB, else the program's memory cap of TERVIX_MEMORY_LIMIT_MB when it is set.
    std::optional<engine::MemoryBudgetOverride> budget;
    if (budget_mib) {
        budget.emplace(engine::MemoryBudget::create(*budget_mib << 20));
    } else if (auto cap = app::preview_memory_cap()) {
        budget.emplace(std::move(cap));
    }
    const io::ImageDecodeOptions options = app::decode_options_of(app::SourceDevelopOptions{});
    const app::FrameDecode decode = [&](const std::filesystem::path& path) {
        return edge ? app::decode_reduced_stack_frame(options, *edge, path)
                    : app::decode_full_stack_frame(options, path);
    };
    app::StackMergeCallbacks callbacks;
    std::uint64_t passes = 1;
    std::uint64_t left_out = 0;
    nlohmann::json notices = nlohmann::json::array();
    callbacks.progress = [&](const app::StackMergeReport& r) {
        passes = r.passes;
        left_out = r.missing;
        std::fprintf(
            stderr, "progress %llu/%llu pass %llu of %llu, left out %llu\n",
            static_cast<unsigned long long>(r.done), static_cast<unsigned long long>(r.total),
            static_cast<unsigned long long>(r.pass + 1), static_cast<unsigned long long>(r.passes),
            static_cast<unsigned long long>(r.missing));
    };
    const app::StackNotice notice = [&notices](std::string_view text) {
        std::fprintf(stderr, "notice: %.*s\n", static_cast<int>(text.size()), text.data());
        notices.push_back(std::string(text));
    };
    auto frames = app::stack_document_frames(document, edge.has_value());
    if (!frames) {
        std::fprintf(stderr, "tervix-dev stack open: %s\n", frames.error().c_str());
        return 1;
    }
    const auto merge = [&](const app::StackFrames& f) {
        return app::merge_stack_frames(f, decode, notice, edge.has_value(), edge.value_or(0),
                                       callbacks);
    };
    const MergedToFile result = merge_output(*frames, out, merge);
    if (!result.merged || !*result.merged || result.written) {
        std::fprintf(stderr, "tervix-dev stack open: %s\n", result.failure().c_str());
        return 1;
    }
    const nlohmann::json summary = {{"width", result.width},
                                    {"height", result.height},
                                    {"passes", passes},
                                    {"left_out", left_out},
                                    {"notices", notices}};
    std::puts(summary.dump().c_str());
    return 0;
}

}  // namespace

int run_stack(std::span<char*> args) {
    const std::string_view verb = args.empty() ? "" : args[0];
    if (verb == "write") return write_document(args.subspan(1));
    if (verb == "open") return open_document(args.subspan(1));
    if (verb != "merge") return stack_usage();
    const auto parsed = parse_merge_args(args.subspan(1));
    if (!parsed) return stack_usage();
    try {
        return merge(*parsed);
    } catch (const engine::MemoryError& e) {
        std::fprintf(stderr, "tervix-dev stack merge: %s\n", e.message().c_str());
        return 1;
    }
}

}  // namespace tervix::dev
