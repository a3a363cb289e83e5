// tervix-dev share ...: the LAN share from a shell.
//
//   share serve DIR NAME ITEMS.json [--bind ADDR] [--token T] [--simple]
//        serves ITEMS.json's items ([{"id","name","v"?}, ...]) from the rendered files in DIR on
//        ADDR (default 127.0.0.1:0); prints the link as one line, then reads commands on standard
//        input, one a line: "touch ID" or "live ID" (prints true or false), "manifest" (prints
//        it); "stop" or the end of input stops the share.
//   share page gallery|folder|live|view NAME [TOKEN] [ID]
//        prints one page (folder: the written gallery's page, without a token).
//   share gallery DIR NAME ITEMS.json
//        writes manifest.json and index.html into DIR, as write_gallery does.
//
// Errors print {"error": text} with exit status 1; 2 on a bad command line.
#include <cstdio>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/serve/pages.h"
#include "app/serve/server.h"
#include "base/fs.h"
#include "base/json_record.h"
#include "base/json_write.h"

namespace tervix::dev {

namespace {

int share_fail(std::string_view text) {
    std::printf("{\"error\":%s}\n", json::json_string_literal(text).c_str());
    return 1;
}

int share_usage() {
    std::fputs(
        "usage: tervix-dev share serve DIR NAME ITEMS.json [--bind ADDR] [--token T] [--simple]\n"
        "       tervix-dev share page gallery|folder|live|view NAME [TOKEN] [ID]\n"
        "       tervix-dev share gallery DIR NAME ITEMS.json\n",
        stderr);
    return 2;
}

std::expected<std::vector<app::serve::ServeItem>, std::string> read_items(const std::string& file) {
    auto text = base::read_regular_file_limited(file, 64ull << 20);
    if (!text) return std::unexpected(text.error().text());
    auto items = json::parse_json_as<std::vector<app::serve::ServeItem>>(*text);
    if (!items) return std::unexpected(items.error().text());
    return std::move(*items);
}

int run_serve(const std::vector<std::string>& args) {
    if (args.size() < 3) return share_usage();
    std::string bind = "127.0.0.1:0";
    std::optional<std::string> token;
    bool simple = false;
    for (std::size_t i = 3; i < args.size(); ++i) {
        if (args[i] == "--bind" && i + 1 < args.size()) {
            bind = args[++i];
        } else if (args[i] == "--token" && i + 1 < args.size()) {
            token = args[++i];
        } else if (args[i] == "--simple") {
            simple = true;
        } else {
            return share_usage();
        }
    }
    auto items = read_items(args[2]);
    if (!items) return share_fail(items.error());
    auto started =
        app::serve::start_share_server(args[1], std::move(*items), args[0], bind, token, simple);
    if (!started) return share_fail(started.error());
    std::printf("%s\n", started->url.c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "stop") break;
        if (line == "manifest") {
            std::printf("%s\n", app::serve::running_share_manifest().value_or("null").c_str());
        } else if (line.starts_with("touch ") || line.starts_with("live ")) {
            const bool live = line.starts_with("live ");
            const bool taken = app::serve::touch_share_item(line.substr(live ? 5 : 6), live);
            std::printf("%s\n", taken ? "true" : "false");
        } else {
            std::printf("{\"error\":\"unknown input\"}\n");
        }
        std::fflush(stdout);
    }
    app::serve::stop_share_server();
    return 0;
}

int run_share_page(const std::vector<std::string>& args) {
    if (args.size() < 2) return share_usage();
    const std::string& kind = args[0];
    const std::string& name = args[1];
    const std::string token = args.size() > 2 ? args[2] : std::string(64, '0');
    if (kind == "gallery") {
        std::fputs(app::serve::render_share_page(name, token).c_str(), stdout);
    } else if (kind == "folder") {
        std::fputs(app::serve::render_share_page(name, std::nullopt).c_str(), stdout);
    } else if (kind == "live") {
        std::fputs(app::serve::render_live_page(name, token).c_str(), stdout);
    } else if (kind == "view" && args.size() > 3) {
        std::fputs(app::serve::render_view_page(name, token, args[3]).c_str(), stdout);
    } else {
        return share_usage();
    }
    return 0;
}

int run_gallery(const std::vector<std::string>& args) {
    if (args.size() != 3) return share_usage();
    auto items = read_items(args[2]);
    if (!items) return share_fail(items.error());
    if (auto written = app::serve::write_gallery_folder(args[0], args[1], *items); !written) {
        return share_fail(written.error());
    }
    std::puts("null");
    return 0;
}

}  // namespace

int run_share(std::span<char*> raw) {
    if (raw.empty()) return share_usage();
    const std::string_view what = raw[0];
    const std::vector<std::string> args(raw.begin() + 1, raw.end());
    if (what == "serve") return run_serve(args);
    if (what == "page") return run_share_page(args);
    if (what == "gallery") return run_gallery(args);
    return share_usage();
}

}  // namespace tervix::dev
