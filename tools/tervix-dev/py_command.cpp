// tervix-dev py: the scripting pieces from a shell.
//   py files DIR                       writes the client module tervix.py and driver.py into DIR
//   py names TEMPLATE NAME...          the file names "export.run" chooses for the photographs
//                                      named, in order ({n} counts them)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "app/batch/export.h"
#include "app/py/interpreter.h"

namespace tervix::dev {
namespace {

int py_usage() {
    std::fputs("usage: tervix-dev py files DIR | py names TEMPLATE NAME...\n", stderr);
    return 2;
}

int write_files(const std::filesystem::path& dir) {
    for (const auto& [name, text] : {std::pair{"tervix.py", app::py::client_module_text()},
                                     std::pair{"driver.py", app::py::driver_text()}}) {
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) {
            std::fprintf(stderr, "could not write %s\n", (dir / name).c_str());
            return 1;
        }
        std::printf("%s\n", (dir / name).c_str());
    }
    return 0;
}

}  // namespace

int run_py(std::span<char*> args) {
    if (args.size() == 2 && std::string_view(args[0]) == "files") return write_files(args[1]);
    if (args.size() >= 3 && std::string_view(args[0]) == "names") {
        std::set<std::string> used;
        const std::size_t count = args.size() - 2;
        for (std::size_t i = 0; i < count; ++i) {
            const app::batch::NameFields fields{args[i + 2], i + 1, count, 0, "none"};
            std::printf("%s\n", app::batch::unique_file_name(
                                    app::batch::expand_name_template(args[1], fields), used)
                                    .c_str());
        }
        return 0;
    }
    return py_usage();
}

}  // namespace tervix::dev
