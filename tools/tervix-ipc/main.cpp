// tervix-ipc: drives the real program over its page road from a script.
//
//   tervix-ipc [options] [SCRIPT|-]
//     --exe PATH       the tervix executable (default: $TERVIX_BIN, else the build tree's)
//     --home DIR       HOME and XDG_* of the program (default: a temporary folder, removed after)
//     --env K=V        an environment variable of the program (repeatable)
//     --url ADDRESS    join a running program at its page address instead of starting one
//     --label NAME     the window label of this page (default: main)
//     --events         print every event as {"event":...,"payload":...}
//     --out DIR        keep binary answers in DIR (a preview envelope as header and image)
//     --timeout S      seconds to wait for any one answer, event or dialog (default: 60)
//     --help           this text on standard output
//
// The script comes from the file or standard input (script.h lists its steps). Every answer is
// one JSON line on standard output; the program's own output goes to standard error. At the end
// a program started here is asked to quit (quit_app); a joined one keeps running. The last line
// reports {"exit_code":N,"peak_rss_kib":N} (nulls for a joined program). Exit status: 0 when the
// script ran to its end and a started program exited with 0, 1 otherwise, 2 for a usage error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "tervix-ipc/client.h"
#include "tervix-ipc/script.h"

namespace {

namespace fs = std::filesystem;
using namespace tervix::ipc;

struct Options {
    std::optional<fs::path> exe;
    std::optional<fs::path> home;
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::string> url;
    std::string label = "main";
    bool events = false;
    bool help = false;
    std::optional<fs::path> out;
    std::chrono::milliseconds limit{60'000};
    std::string script = "-";
};

constexpr std::uint64_t kMaxTimeoutSeconds = 24 * 3600;
// How long the program may take to end after quit_app.
constexpr std::chrono::seconds kQuitLimit{30};

constexpr const char* kUsage =
    "usage: tervix-ipc [--exe PATH] [--home DIR] [--env K=V]... [--url ADDRESS] [--label NAME] "
    "[--events] [--out DIR] [--timeout S] [SCRIPT|-]\n";

constexpr const char* kHelp =
    "Drives the Tervix program over its page road from a script, one JSON line per answer.\n"
    "\n"
    "  --exe PATH       the tervix executable (default: $TERVIX_BIN, else the build tree's)\n"
    "  --home DIR       HOME and XDG_* of the program (default: a temporary folder, removed "
    "after)\n"
    "  --env K=V        an environment variable of the program (repeatable)\n"
    "  --url ADDRESS    join a running program at its page address (http://127.0.0.1:PORT/"
    "#token=HEX); it keeps running afterwards\n"
    "  --label NAME     the window label of this page (default: main)\n"
    "  --events         print every event as {\"event\":...,\"payload\":...}\n"
    "  --out DIR        keep binary answers in DIR\n"
    "  --timeout S      seconds to wait for any one answer, event or dialog (default: 60)\n"
    "  --help           this text\n"
    "\n"
    "Script steps, one a line ('#' starts a comment): call CMD [JSON], send CMD [JSON], "
    "wait MS,\nexpect-event NAME, dialog PATH|cancel, dialog-files JSON, and the others script.h "
    "lists. A started "
    "program is\nasked to quit at the end; the last line is {\"exit_code\":N,\"peak_rss_kib\":N}."
    "\n";

int usage(const std::string& why) {
    std::fprintf(stderr, "tervix-ipc: %s\n%s", why.c_str(), kUsage);
    return 2;
}

std::expected<Options, std::string> read_options(int argc, char** argv) {
    Options options;
    bool script_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        auto need = [&](std::string_view name) { return std::string(name) + " needs a value"; };
        if (arg == "--exe" || arg == "--home" || arg == "--env" || arg == "--url" ||
            arg == "--label" || arg == "--out" || arg == "--timeout") {
            const auto v = value();
            if (!v) return std::unexpected(need(arg));
            if (arg == "--exe") options.exe = *v;
            if (arg == "--home") {
                // The program may change its working folder; its HOME must not move with it.
                std::error_code error;
                options.home = fs::absolute(*v, error);
                if (error || v->empty()) return std::unexpected("--home: " + *v + ": not a path");
            }
            if (arg == "--url") options.url = *v;
            if (arg == "--label") options.label = *v;
            if (arg == "--out") options.out = *v;
            if (arg == "--env") {
                const std::size_t eq = v->find('=');
                if (eq == 0 || eq == std::string::npos) return std::unexpected("--env takes K=V");
                options.env.emplace_back(v->substr(0, eq), v->substr(eq + 1));
            }
            if (arg == "--timeout") {
                char* end = nullptr;
                const unsigned long long seconds = std::strtoull(v->c_str(), &end, 10);
                if (v->empty() || *end != '\0' || seconds == 0 || seconds > kMaxTimeoutSeconds) {
                    return std::unexpected("--timeout takes whole seconds from 1");
                }
                options.limit = std::chrono::seconds(seconds);
            }
        } else if (arg == "--events") {
            options.events = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg.starts_with("--")) {
            return std::unexpected("unknown option " + std::string(arg));
        } else if (!script_given) {
            options.script = std::string(arg);
            script_given = true;
        } else {
            return std::unexpected("one script only");
        }
    }
    return options;
}

std::expected<std::string, std::string> read_script(const std::string& name) {
    std::string text;
    std::FILE* file = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
    if (file == nullptr) return std::unexpected(name + ": cannot be opened");
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, n);
        if (text.size() > kMaxScriptBytes) break;
    }
    if (file != stdin) std::fclose(file);
    return text;
}

// The tervix executable: --exe, $TERVIX_BIN, else beside this tool in the build tree.
fs::path program_path(const Options& options) {
    if (options.exe) return *options.exe;
    if (const char* bin = std::getenv("TERVIX_BIN"); bin != nullptr && *bin != '\0') return bin;
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return self.parent_path().parent_path().parent_path() / "src" / "app" / "tervix";
}

// A folder of this run, removed at the end when it was made here.
struct RunHome {
    fs::path path;
    bool made = false;
    ~RunHome() {
        std::error_code ignored;
        if (made) fs::remove_all(path, ignored);
    }
};

}  // namespace

int main(int argc, char** argv) {
    auto options = read_options(argc, argv);
    if (!options) return usage(options.error());
    if (options->help) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
    }
    auto text = read_script(options->script);
    if (!text) return usage(text.error());
    auto steps = parse_script(*text);
    if (!steps) return usage(steps.error());
    if (options->out) {
        std::error_code error;
        fs::create_directories(*options->out, error);
        if (error) return usage(options->out->string() + ": " + error.message());
    }

    std::unique_ptr<Program> program;
    RunHome home;
    PageAddress address;
    if (options->url) {
        auto parsed = parse_page_address(*options->url);
        if (!parsed) return usage(parsed.error());
        address = std::move(*parsed);
    } else {
        if (options->home) {
            home.path = *options->home;
        } else {
            std::string pattern = (fs::temp_directory_path() / "tervix-ipc-XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr) return usage("cannot make a home folder");
            home = {pattern, true};
        }
        auto started = Program::start({program_path(*options), home.path, options->env});
        if (!started) {
            std::fprintf(stderr, "tervix-ipc: %s\n", started.error().c_str());
            return 1;
        }
        program = std::move(*started);
        address = program->address();
    }

    auto print = [](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    bool ran = false;
    auto client = PageClient::connect(address, options->label, options->limit);
    std::fill(address.token.begin(), address.token.end(), '\0');
    if (!client) {
        std::fprintf(stderr, "tervix-ipc: %s\n", client.error().c_str());
    } else {
        RunOptions run{options->limit, options->out, options->events};
        auto outcome = run_script(**client, *steps, run, print);
        if (!outcome) std::fprintf(stderr, "tervix-ipc: %s\n", outcome.error().c_str());
        ran = outcome.has_value();
        // Only a program started here is ended: a joined one belongs to whoever started it. It
        // ends while it answers; the socket closing is the answer.
        if (program) (void)(*client)->send("quit_app", "{}");
        // The page goes as a window does when the program closes it; left open, it would hold
        // the program's shutdown until its deadline.
        client->reset();
    }
    if (!program) {
        print(R"({"exit_code":null,"peak_rss_kib":null})");
        return ran ? 0 : 1;
    }
    auto report = program->wait_exit(kQuitLimit);
    if (!report) {
        std::fprintf(stderr, "tervix-ipc: the program did not end within %lld s; killed\n",
                     static_cast<long long>(kQuitLimit.count()));
        report = program->kill();
    }
    print("{\"exit_code\":" + std::to_string(report->code) +
          ",\"peak_rss_kib\":" + std::to_string(report->peak_rss_kib) + "}");
    return ran && report->code == 0 ? 0 : 1;
}
