#include "app/serve/cli.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <system_error>

#include "app/lib/catalog/model_folder.h"
#include "app/lib/export/export_inputs.h"
#include "app/lib/export/export_job.h"
#include "app/lib/export/export_naming.h"
#include "app/lib/frame/app_paths.h"
#include "app/lib/frame/names.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/preview/catalog_nodes.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/vision/smart_masks.h"
#include "app/serve/server.h"
#include "base/fs.h"
#include "catalog/catalog.h"
#include "catalog/scan.h"
#include "engine/memory.h"
#include "io/encode/webp_encode.h"

namespace tervix::app::serve {

namespace fs = std::filesystem;

namespace {

// A photograph without a usable saved graph renders as a plain decode with the default develop.
// Its wire names the UI's "rgb" ports; the engine graph drops it and feeds the output from the
// source, as it does for the batch mode's default graph.
constexpr std::string_view kBareGraph =
    R"({"graph_id":"headless-bare","nodes":[)"
    R"({"id":"src","type":"tervix.image_source","enabled":true,"params":{}},)"
    R"({"id":"out","type":"tervix.output","enabled":true,"params":{}}],)"
    R"("connections":[{"from":["src","rgb"],"to":["out","rgb"]}]})";

// The first occurrence of `option` that has an argument after it.
std::optional<std::string> option_value(const std::vector<std::string>& args,
                                        std::string_view option) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == option) return args[i + 1];
    }
    return std::nullopt;
}

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
    for (const std::string& a : args) {
        if (a == flag) return true;
    }
    return false;
}

// Decimal digits with one optional leading "+", within the type's range.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool equal_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string folder_errno_text(int error) {
    return std::system_category().message(error);
}

// The cache folder: made when missing; one with entries but no marker is somebody else's. The
// default folder is the user's own: made 0700, refused when another user owns it or others may
// write into it.
std::expected<void, std::string> prepare_cache_dir(const fs::path& folder, bool is_default) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(folder, error))) {
        fs::directory_iterator it(folder, error);
        if (error)
            return std::unexpected(
                fmt::format("cannot read {}: {}", folder.string(), error.message()));
        bool has_entries = it != fs::directory_iterator();
        if (has_entries && !fs::exists(fs::symlink_status(folder / kServeMarkerFile, error))) {
            return std::unexpected(fmt::format(
                "refusing to render into {}: it already has files in it and tervix did not make "
                "it. Point --cache at a new or empty directory.",
                folder.string()));
        }
    }
    fs::create_directories(folder, error);
    if (error) return std::unexpected(error.message());
    if (is_default) {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(folder_errno_text(errno));
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
            return std::unexpected(fmt::format(
                "refusing to render into {}: it is not a folder of this user's", folder.string()));
        }
        if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
            return std::unexpected(folder_errno_text(errno));
        }
    }
    if (auto marker = base::write_file_atomic(folder / kServeMarkerFile, kServeMarkerText);
        !marker) {
        return std::unexpected(marker.error().text());
    }
    return {};
}

struct RenderOutcome {
    std::optional<std::vector<std::uint8_t>> webp;  // none: skipped, with `why`
    std::string why;
    bool bare = false;  // rendered without saved edits
};

RenderOutcome render_member(const catalog::CatalogImage& image, const fs::path& graphs,
                            const CatalogImageLookup& lookup, std::uint32_t max_edge,
                            const fs::path& vision, const std::optional<fs::path>& app_data) {
    RenderOutcome outcome;
    auto text = read_stored_graph(graphs, image.id);
    if (!text) {
        outcome.why = text.error();
        return outcome;
    }
    std::optional<UiGraphWire> graph;
    if (*text) {
        if (auto stored = stored_render_graph(**text)) graph = std::move(stored->graph);
    }
    if (!graph) {
        graph = parse_ui_graph_text(kBareGraph);
        outcome.bare = true;
        if (!graph) {
            outcome.why = "the plain graph does not parse";
            return outcome;
        }
    }
    // Opened and prepared as the program's export does it: File and Catalog pictures, the vision
    // results the editor stored and the smart masks it did not, computed here, all carried
    // through the geometry above them, the file's matte planes, depth and normals.
    ExportRequest request;
    request.graph = std::make_shared<const UiGraphWire>(std::move(*graph));
    const fs::path path(image.path);
    if (auto opened = open_windowless_source(app_data, image.id, path,
                                             source_develop_options(*request.graph), request);
        !opened) {
        outcome.why = opened.error();
        return outcome;
    }
    if (auto prepared =
            prepare_windowless_request(UnattendedSources{graphs, lookup, vision}, app_data,
                                       image.id, extension_capabilities("webp"), request);
        !prepared) {
        outcome.why = prepared.error();
        return outcome;
    }
    // The picture renders whole: read now, it counts against the thread's memory budget while
    // it renders.
    auto whole = whole_export_source(request);
    if (!whole) {
        outcome.why = whole.error();
        return outcome;
    }
    request.rows.reset();
    request.source = std::move(*whole);
    engine::current_memory_budget()->retain_image(request.source);
    ExportJobSettings settings;
    settings.format = "webp";
    if (max_edge != 0) settings.max_edge = max_edge;
    auto rendered = export_whole_picture(request, "webp", settings, {});
    if (!rendered) {
        outcome.why = rendered.error();
        return outcome;
    }
    const engine::SharedImage picture = std::move(*rendered);
    auto bytes = io::encode_webp(*picture, kServeWebpQuality);
    if (!bytes) {
        outcome.why = bytes.error().fmt();
        return outcome;
    }
    outcome.webp = std::move(*bytes);
    return outcome;
}

std::expected<int, std::string> list_mode(catalog::Catalog& catalog, const fs::path& path,
                                          std::string_view typed, const ServeHooks& hooks) {
    auto collections = catalog.list_collections();
    if (!collections) return std::unexpected(collections.error().message());
    if (collections->empty()) {
        hooks.print("This catalog has no collections. Build one in Tervix first;");
        hooks.print("the collection is the boundary of what gets served.");
        return 0;
    }
    hooks.print(fmt::format("Collections in {}:", path.string()));
    for (const auto& c : *collections)
        hooks.print(fmt::format("  {}  ({} photos)", c.name, c.image_count));
    hooks.print("");
    hooks.print(fmt::format("Serve one with: tervix serve \"{}\" --collection \"{}\"", typed,
                            collections->front().name));
    return 0;
}

}  // namespace

std::optional<fs::path> app_data_dir_from_env() {
    return default_app_data_dir();
}

std::optional<fs::path> default_share_cache_dir() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && *xdg == '/') return fs::path(xdg) / "tervix" / "serve";
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::nullopt;
    return fs::path(home) / ".cache" / "tervix" / "serve";
}

std::expected<int, std::string> serve_cli(const std::vector<std::string>& args,
                                          const ServeHooks& hooks) {
    // 1. The catalog argument: the first that is not an option word.
    const std::string* typed = nullptr;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() < 2 || !a.starts_with("--")) {
            typed = &a;
            break;
        }
    }
    if (typed == nullptr) return std::unexpected(std::string(kServeUsageText));
    // 2.
    fs::path path = *typed;
    std::error_code error;
    if (fs::is_directory(path, error)) path /= "catalog.sqlite";
    if (!fs::exists(path, error))
        return std::unexpected(fmt::format("no catalog at {}", path.string()));
    // 3. An older catalog is refused, never migrated here.
    if (auto version = catalog::catalog_schema_version(path); version && version->needs_upgrade) {
        return std::unexpected(fmt::format(
            "{} was written by an older Tervix (catalog schema v{}); this build reads v{}. Open "
            "the catalog once in the Tervix app, which offers a backup and updates it, then try "
            "again.",
            path.string(), version->version, version->supported_version));
    }
    // 4.
    const auto data_dir = app_data_dir_from_env();
    if (!data_dir) return std::unexpected(std::string("no home directory"));
    // 5.
    auto opened = catalog::Catalog::open_existing(path);
    if (!opened) return std::unexpected(opened.error().message());
    catalog::Catalog& catalog = *opened;
    // 6.
    const auto wanted = option_value(args, "--collection");
    if (!wanted) return list_mode(catalog, path, *typed, hooks);
    // 7.
    const fs::path graphs =
        option_value(args, "--graphs").value_or((*data_dir / "graphs").string());
    const auto cache_option = option_value(args, "--cache");
    const auto port_text = option_value(args, "--port");
    std::uint16_t port = kShareDefaultPort;
    if (port_text) {
        auto parsed = parse_unsigned<std::uint16_t>(*port_text);
        if (!parsed) return std::unexpected(std::string("--port must be a number"));
        port = *parsed;
    }
    std::uint32_t max_edge = kServeDefaultMaxEdge;
    if (auto edge_text = option_value(args, "--max-edge")) {
        auto parsed = parse_unsigned<std::uint32_t>(*edge_text);
        if (!parsed) return std::unexpected(std::string("--max-edge must be a number of pixels"));
        max_edge = *parsed;
    }
    const bool all_interfaces = has_flag(args, "--all-interfaces");
    // 8, 9.
    hooks.print(fmt::format("Rendering \"{}\"...", *wanted));
    auto collections = catalog.list_collections();
    if (!collections) return std::unexpected(collections.error().message());
    const catalog::CollectionSummary* chosen = nullptr;
    for (const auto& c : *collections) {
        if (equal_ascii_case(c.name, *wanted)) {
            chosen = &c;
            break;
        }
    }
    if (chosen == nullptr) {
        std::string names;
        for (const auto& c : *collections) names += (names.empty() ? "" : ", ") + c.name;
        return std::unexpected(fmt::format("no collection named \"{}\". This catalog has: {}",
                                           *wanted, names.empty() ? "none" : names));
    }
    // 10.
    catalog::ImageFilter filter;
    filter.collection_id = chosen->id;
    auto members = catalog.list_images(filter);
    if (!members) return std::unexpected(members.error().message());
    // 11.
    fs::path cache;
    if (cache_option) {
        cache = *cache_option;
    } else if (auto fallback = default_share_cache_dir()) {
        cache = *fallback;
    } else {
        return std::unexpected(std::string("no home directory"));
    }
    if (auto prepared = prepare_cache_dir(cache, !cache_option); !prepared) {
        return std::unexpected(prepared.error());
    }
    // 13. The model store: the editor's choice kept in the catalog, else the default folder.
    const fs::path vision = catalog_model_store_dir(catalog, *data_dir);
    const CatalogFileLookup lookup(catalog);
    std::vector<ServeItem> items;
    std::vector<std::string> skipped;
    std::size_t bare = 0;
    const std::size_t n = members->size();
    for (std::size_t i = 0; i < n; ++i) {
        const catalog::CatalogImage& image = (*members)[i];
        hooks.print(fmt::format("  [{}/{}] {}", i + 1, n, image.file_name));
        if (catalog::is_pano_extension(image.extension) ||
            catalog::is_stack_extension(image.extension)) {
            skipped.push_back(
                fmt::format("{} (stacks and panoramas need the app)", image.file_name));
            continue;
        }
        RenderOutcome outcome = render_member(image, graphs, lookup, max_edge, vision, data_dir);
        if (!outcome.webp) {
            skipped.push_back(fmt::format("{} ({})", image.file_name, outcome.why));
            continue;
        }
        if (outcome.bare) ++bare;
        // Written through a temporary sibling and renamed over the name: a link standing there is
        // replaced, never followed, and a visitor reads either the old picture or the new one.
        const fs::path file = cache / (sanitize_identifier(image.id) + ".webp");
        const std::string_view bytes(reinterpret_cast<const char*>(outcome.webp->data()),
                                     outcome.webp->size());
        if (auto written = base::write_file_atomic(file, bytes); !written) {
            return std::unexpected(written.error().text());
        }
        items.push_back({image.id, image.file_name, 0});
    }
    // 14.
    for (const std::string& s : skipped) hooks.print(fmt::format("  skipped: {}", s));
    if (bare > 0) {
        hooks.print(fmt::format(
            "  note: {} photo(s) have no saved edits here and serve as straight decodes", bare));
        hooks.print(fmt::format(
            "  (saved edits live in {}; point --graphs there if this is not the editing machine)",
            graphs.string()));
    }
    if (items.empty())
        return std::unexpected(std::string("nothing to serve: every member was skipped"));
    // 15, 16.
    const std::string token = read_share_token(*data_dir);
    if (all_interfaces) {
        hooks.print("Listening on every network interface, not only the one the link shows.");
    }
    const std::size_t count = items.size();
    auto started = start_share_server(chosen->name, items, cache,
                                      share_bind_address(port, all_interfaces), token, false);
    if (!started && !port_text) {
        started = start_share_server(chosen->name, std::move(items), cache,
                                     share_bind_address(0, all_interfaces), token, false);
    }
    if (!started) return std::unexpected(started.error());
    // From here Ctrl+C stops the share, also before the announcement below is read.
    if (hooks.running) hooks.running();
    // 17.
    hooks.print("");
    hooks.print(fmt::format("Serving \"{}\" ({} photos)", started->name, count));
    hooks.print(fmt::format("  {}", started->url));
    hooks.print("Anyone on this network with the link can view. Ctrl+C stops the share.");
    // 18.
    if (hooks.park) hooks.park();
    return 0;
}

namespace {

// Ctrl+C and SIGTERM while the mode runs: before the share runs (reading, rendering) they end the
// process at once with 128 + the signal, as an interrupted console program does; while it runs
// they wake the parked mode through the pipe, which stops the share cleanly and ends with 0. Only
// async-signal-safe calls happen in the handler.
int g_stop_pipe[2] = {-1, -1};
std::atomic<bool> g_parked{false};

extern "C" void on_serve_stop_signal(int signal) {
    if (!g_parked.load()) ::_exit(128 + signal);
    const char byte = static_cast<char>(signal);
    (void)!::write(g_stop_pipe[1], &byte, 1);
}

// Installs the handler for the mode's run and puts the earlier handlers back at its end.
class StopSignals {
public:
    StopSignals() {
        if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) return;
        struct sigaction action {};
        action.sa_handler = &on_serve_stop_signal;
        sigemptyset(&action.sa_mask);
        for (std::size_t k = 0; k < 2; ++k) ::sigaction(kSignals[k], &action, &earlier_[k]);
        installed_ = true;
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    ~StopSignals() {
        if (!installed_) return;
        for (std::size_t k = 0; k < 2; ++k) ::sigaction(kSignals[k], &earlier_[k], nullptr);
        g_parked.store(false);
        ::close(g_stop_pipe[0]);
        ::close(g_stop_pipe[1]);
        g_stop_pipe[0] = g_stop_pipe[1] = -1;
    }
    // From now on the signals stop the share (wait() then returns), where they ended the
    // process before.
    void arm() {
        if (installed_) g_parked.store(true);
    }
    // Waits for Ctrl+C or SIGTERM, also one that came since arm(); false when they cannot be
    // waited for (nothing installed).
    bool wait() {
        if (!installed_) return false;
        g_parked.store(true);
        char byte = 0;
        while (::read(g_stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {}
        return true;
    }

private:
    static constexpr int kSignals[2] = {SIGINT, SIGTERM};
    struct sigaction earlier_[2]{};
    bool installed_ = false;
};

}  // namespace

int run_serve_command(const std::vector<std::string>& args) {
    StopSignals signals;
    bool stopped = false;
    ServeHooks hooks;
    hooks.print = [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    // Armed once the share runs, before its link is printed: a Ctrl+C right after the link
    // showed ended the process with 130 while the share still ran, where it is to stop it.
    hooks.running = [&] { signals.arm(); };
    hooks.park = [&] {
        stopped = signals.wait();
        if (!stopped) {
            for (;;) ::pause();
        }
    };
    auto result = serve_cli(args, hooks);
    if (!result) {
        std::fprintf(stderr, "tervix serve: %s\n", result.error().c_str());
        return 1;
    }
    if (stopped) {
        stop_share_server();
        hooks.print("The share has stopped.");
    }
    return *result;
}

}  // namespace tervix::app::serve
