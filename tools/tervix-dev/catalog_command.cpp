// tervix-dev catalog ...: another photograph of a catalog as the windowless modes' Catalog nodes
// show it.
//
//   catalog photo DATA_DIR IMAGE_ID OUT.pfm [--as-shot]
//        renders the photograph developed through its saved graph in DATA_DIR/graphs (as shot
//        with --as-shot, or when it has no usable saved graph) from the active catalog of the
//        application-data folder DATA_DIR, writes it to OUT (.pfm, .png or .jpg) and prints
//        {"width","height","fingerprint","mean":[r,g,b]} with the linear channel means.
//   catalog check FILE
//        whether the program would open FILE as its active catalog at start: prints
//        {"opens":true}, or {"opens":false,"reason":text} for another program's database or a
//        catalog cut short. The file is only read.
//
// Errors print {"error": text} with exit status 1; 2 on a bad command line.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_files.h"
#include "app/lib/preview/catalog_nodes.h"
#include "base/json_write.h"
#include "catalog/catalog.h"
#include "picture_out.h"

namespace tervix::dev {

namespace {

int catalog_fail(std::string_view text) {
    std::printf("{\"error\":%s}\n", json::json_string_literal(text).c_str());
    return 1;
}

int catalog_usage() {
    std::fputs("usage: tervix-dev catalog photo DATA_DIR IMAGE_ID OUT.pfm [--as-shot] | check FILE\n",
               stderr);
    return 2;
}

int run_photo(std::span<char*> args) {
    if (args.size() < 3 || args.size() > 4) return catalog_usage();
    const bool as_shot = args.size() == 4;
    if (as_shot && std::string_view(args[3]) != "--as-shot") return catalog_usage();
    const std::filesystem::path data = args[0];
    const std::string image_id = args[1];
    const std::filesystem::path out = args[2];
    const std::filesystem::path catalog_path = app::read_active_catalog_pointer(data);
    std::error_code error;
    if (!std::filesystem::is_regular_file(catalog_path, error))
        return catalog_fail(fmt::format("no catalog at {}", catalog_path.string()));
    auto opened = catalog::Catalog::open_existing(catalog_path);
    if (!opened) return catalog_fail(opened.error().message());
    const app::CatalogFileLookup lookup(*opened);
    const std::filesystem::path graphs = data / "graphs";
    std::optional<std::string> note;
    auto photo = app::render_catalog_photo(
        app::CatalogPhotoRequest{image_id, as_shot ? "shot" : "developed", graphs, lookup, 0, 0},
        note);
    if (note) return catalog_fail(*note);
    if (!photo)
        return catalog_fail(
            fmt::format("{}: no picture (unknown, unreadable or a mask)", image_id));
    const engine::RgbaImage& image = *photo->image;
    if (auto failed = write_picture(image, out)) return catalog_fail(*failed);
    double sums[3] = {0, 0, 0};
    const auto values = image.data.data();
    for (std::uint64_t i = 0; i < image.pixel_count(); ++i) {
        for (std::uint64_t c = 0; c < 3; ++c) sums[c] += values[i * 4 + c];
    }
    const double pixels = static_cast<double>(image.width * image.height);
    std::puts(fmt::format("{{\"width\":{},\"height\":{},\"fingerprint\":\"{:016x}\",\"mean\":"
                          "[{:.6f},{:.6f},{:.6f}]}}",
                          image.width, image.height, photo->stamp, sums[0] / pixels,
                          sums[1] / pixels, sums[2] / pixels)
                  .c_str());
    return 0;
}

int run_check(std::span<char*> args) {
    if (args.size() != 1) return catalog_usage();
    const auto refused = app::catalog_start_refusal_text(args[0]);
    if (!refused) {
        std::puts("{\"opens\":true}");
    } else {
        std::printf("{\"opens\":false,\"reason\":%s}\n", json::json_string_literal(*refused).c_str());
    }
    return 0;
}

}  // namespace

int run_catalog(std::span<char*> args) {
    if (args.empty()) return catalog_usage();
    if (std::string_view(args[0]) == "photo") return run_photo(args.subspan(1));
    if (std::string_view(args[0]) == "check") return run_check(args.subspan(1));
    return catalog_usage();
}

}  // namespace tervix::dev
