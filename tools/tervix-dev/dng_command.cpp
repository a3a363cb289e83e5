// tervix-dev dng warp FILE: the DNG lens warp parameters of a file.
//
// Prints one JSON line: {"warp": null} when the file holds no usable WarpRectilinear, else
// {"warp": {"planes": [{"kr0".."kt1"}...], "cx", "cy"}} in the displayed orientation. Exit status
// 1 when the file cannot be read, 2 on a bad command line.
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "io/dng_warp.h"
#include "json.h"

namespace tervix::dev {

int run_dng(std::span<char*> args) {
    using Json = nlohmann::ordered_json;
    if (args.size() != 2 || std::string_view(args[0]) != "warp") {
        std::fputs("usage: tervix-dev dng warp FILE\n", stderr);
        return 2;
    }
    const auto text = base::read_file(args[1]);
    if (!text) {
        std::puts(Json{{"error", "cannot read the file"}}.dump().c_str());
        return 1;
    }
    const std::vector<std::uint8_t> bytes(text->begin(), text->end());
    const auto warp = io::read_dng_warp_rectilinear(bytes);
    Json line{{"warp", nullptr}};
    if (warp) {
        Json planes = Json::array();
        for (const io::WarpPlane& p : warp->planes) {
            planes.push_back({{"kr0", p.kr0},
                              {"kr1", p.kr1},
                              {"kr2", p.kr2},
                              {"kr3", p.kr3},
                              {"kt0", p.kt0},
                              {"kt1", p.kt1}});
        }
        line["warp"] = Json{{"planes", std::move(planes)}, {"cx", warp->cx}, {"cy", warp->cy}};
    }
    std::puts(line.dump().c_str());
    return 0;
}

}  // namespace tervix::dev
