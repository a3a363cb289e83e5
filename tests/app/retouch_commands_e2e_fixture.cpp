/*
 * Makes test pictures with the vips command line, builds the graphs that tests send as JSON, and
 * starts the program on its own copy of a mock model store. The suite set-up writes the pictures
 * and the store once into a shared folder. Each start then copies that store into the test's own
 * folder, opens the pictures' folder, and leaves the copy's path in store_ and the image ids in
 * ids_, so both are empty before the first start.
 */
#include "retouch_commands_e2e_fixture.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <istream>
#include <utility>

#include "mock_store_e2e.h"

namespace tervix::app::retouch_e2e_testing {

namespace fs = std::filesystem;
namespace test = tervix::test_support;
using test::shell;

// The test picture: red rising left to right, green top to bottom, blue constant.
int gradient(int x, int y, int channel) {
    // Multiplies before dividing, since x / (kWidth - 1) alone would be 0 up to the last column.
    // Red runs from 40 at x = 0 through 115 at x = 500 to 190 at x = 999.
    if (channel == 0) return 40 + 150 * x / (kWidth - 1);
    if (channel == 1) return 60 + 120 * y / (kHeight - 1);
    return 128;
}

// A binary PPM of the given pixels made into a PNG by vips.
void write_png(const fs::path& png, int width, int height,
               const std::function<int(int, int, int)>& pixel) {
    const fs::path ppm = png.string() + ".ppm";
    {
        // The inner block closes the stream before vips runs; otherwise the last pixels could
        // still sit in its buffer.
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << width << " " << height << "\n255\n";
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) out.put(static_cast<char>(pixel(x, y, c)));
    }
    shell("vips copy '" + ppm.string() + "' '" + png.string() + "'");
    fs::remove(ppm);
}

// A file that yields no P6 header gives Pixels of size 0 by 0, so check the size before calling
// at().
Pixels read_pixels(const fs::path& file) {
    const fs::path ppm = file.string() + ".read.ppm";
    shell("vips extract_band '" + file.string() + "' '" + ppm.string() + "' 0 --n 3");
    std::ifstream in(ppm, std::ios::binary);
    // The header's four fields, past the comment lines vips writes.
    std::vector<std::string> fields;
    while (fields.size() < 4 && in) {
        std::string token;
        in >> std::ws;
        if (in.peek() == '#') {
            std::getline(in, token);
            continue;
        }
        in >> token;
        fields.push_back(token);
    }
    // Exactly one whitespace byte ends the header. Skipping more would swallow leading pixel bytes
    // that happen to be 10 or 32.
    in.get();
    Pixels p;
    if (fields.size() != 4 || fields[0] != "P6") return p;
    p.width = std::stoi(fields[1]);
    p.height = std::stoi(fields[2]);
    p.rgb.resize(static_cast<std::size_t>(p.width) * p.height * 3);
    in.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
    fs::remove(ppm);
    return p;
}

// 64-bit FNV-1a: xor first, then multiply, wrapping at 64 bits. It has to agree with the program,
// whose fill raster is looked up under the hash of the fill's id.
std::string fnv_hex(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    // Unsigned, because a negative char would spread its sign over the upper bits and change the
    // hash.
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
    return out;
}

json node(const std::string& id, const std::string& type, json params) {
    return {{"id", id}, {"type", type}, {"enabled", true}, {"params", std::move(params)}};
}

json link(const std::string& from, const std::string& to, const std::string& port) {
    return {{"from", {from, "out"}}, {"to", {to, port}}};
}

// On the 1000 by 600 test picture this is x 400 to 600 and y 240 to 360.
const std::string kSquare = R"([{"kind":"marquee","x0":0.4,"y0":0.4,"x1":0.6,"y1":0.6}])";
const std::string kNothing = R"([{"kind":"marquee","x0":0.4,"y0":0.4,"x1":0.4,"y1":0.4}])";

// The sel node is in the graph either way; wire_mask only decides whether it reaches the mask port
// of inp. Without the wire, the request has to name the mask node.
json inpaint_graph(const std::string& regions, bool wire_mask) {
    json connections = {link("src", "sel"), link("src", "inp"), link("inp", "out")};
    if (wire_mask) connections.push_back(link("sel", "inp", "mask"));
    return {{"graph_id", "g"},
            {"nodes",
             {node("src", "tervix.image_source"),
              node("sel", "tervix.selection_mask", {{"regions", regions}}),
              node("inp", "tervix.inpaint"), node("out", "tervix.output")}},
            {"connections", connections}};
}

// The selection is a side branch, and the output takes the photograph directly. Keep sel second:
// the tests change its params through nodes[1].
json polish_graph() {
    return {{"graph_id", "g"},
            {"nodes",
             {node("src", "tervix.image_source"),
              node("sel", "tervix.selection_mask", {{"regions", kSquare}, {"matte_id", ""}}),
              node("out", "tervix.output")}},
            {"connections", {link("src", "sel"), link("src", "out")}}};
}

json flare_graph(bool wired) {
    json connections = {link("flare", "out")};
    if (wired) connections.push_back(link("src", "flare"));
    return {{"graph_id", "g"},
            {"nodes",
             {node("src", "tervix.image_source"), node("flare", "tervix.flare"),
              node("out", "tervix.output")}},
            {"connections", connections}};
}

std::vector<std::string> lines_with(const std::vector<std::string>& lines,
                                    const std::string& part) {
    std::vector<std::string> found;
    for (const auto& line : lines)
        if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
}

void RetouchCommandsEndToEnd::SetUpTestSuite() {
    dir_ = new test::TempDir("retouch-commands-e2e");
    fs::create_directories(*dir_ / "F");
    write_png(*dir_ / "F" / "gradient.png", kWidth, kHeight, gradient);
    // Three white discs of radius 20 on a dark ground.
    write_png(*dir_ / "F" / "lamps.png", kWidth, kHeight, [](int x, int y, int) {
        // Squared distances are compared, so 400 means radius 20: (220, 150) is still white, (221,
        // 150) is dark.
        const int centres[3][2] = {{200, 150}, {700, 200}, {450, 450}};
        for (const auto& c : centres)
            if ((x - c[0]) * (x - c[0]) + (y - c[1]) * (y - c[1]) <= 400) return 255;
        return 20;
    });
    shell("/usr/bin/python3 '" +
          (fs::path(TERVIX_SOURCE_DIR) / "tests/vision/make_mock_models.py").string() +
          "' store '" + (*dir_ / "store").string() + "'");
}

void RetouchCommandsEndToEnd::TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
}

// Without a page it returns early and leaves store_ and ids_ as they were, so tests assert the
// page first. Each start within a test needs its own name, as the store is copied to a folder of
// that name.
test::RunningProgram RetouchCommandsEndToEnd::start(const std::string& name,
                                                    const std::vector<std::string>& removed) {
    auto running = test::start_program(TERVIX_EXE, work_ / "home", {{"TERVIX_DEBUG", "1"}});
    if (!running.page) return running;
    store_ = test::copy_store_without(*dir_ / "store", work_ / name, removed);
    ids_ = test::open_with_store(*running.page, store_, *dir_ / "F");
    return running;
}

}  // namespace tervix::app::retouch_e2e_testing
