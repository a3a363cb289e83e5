// The program's entry as a process: "--help" prints a usage and starts nothing (no window, no
// files under the home folder), for the program and for each console mode; `tervix serve` ends
// with 0 when Ctrl+C stops its share.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/batch/batch_cli.h"
#include "app/entry.h"
#include "app/recovery/cli.h"
#include "app/serve/cli.h"
#include "catalog/catalog.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"
#include "support/wait.h"

// Runs the real program as a child process and judges it by its output, its exit code and the
// files it leaves. The variables of this process are copied from environ, which POSIX leaves to
// the program to declare, and the home folders are moved into a temporary folder. The help test
// goes through a shell command line. The serve test spawns the program itself, because it needs
// the process id to send a signal and a pipe to follow the output. Its steps depend on their
// order: wait for the ready text, interrupt, collect the exit status, then read the rest.
extern char** environ;

namespace tervix::app::entry_e2e_test {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using namespace std::chrono_literals;

// The environment with HOME and the XDG folders moved under `home`.
std::vector<std::string> environment_under(const fs::path& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry = *e;
        // Whatever starts with XDG_ is left out, including names not set again below, so no
        // inherited folder setting can lead the child outside `home`.
        if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_")) env.emplace_back(entry);
    }
    env.push_back("HOME=" + home.string());
    for (const char* name : {"DATA", "CACHE", "CONFIG", "STATE"}) {
        // Gives for example XDG_DATA_HOME=<home>/DATA. The folders are not created here, so one
        // that shows up later was made by the program.
        env.push_back(fmt::format("XDG_{}_HOME={}/{}", name, home.string(), name));
    }
    return env;
}

std::vector<std::string> entries_below(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        found.push_back(entry.path().lexically_relative(folder).string());
    }
    return found;
}

TEST(ProgramEntryRun, HelpPrintsTheUsageAndStartsNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string_view usage;
    };
    // Help is expected to win wherever it stands, even after a complete set of serve arguments;
    // the catalog named there does not exist in this test.
    const Case cases[] = {
        {{"--help"}, kProgramUsageText},
        {{"-h"}, kProgramUsageText},
        {{"serve", "--help"}, serve::kServeUsageText},
        {{"serve", "catalog.sqlite", "--collection", "Trip", "-h"}, serve::kServeUsageText},
        {{"-x", "--help"}, batch::kBatchUsageText},
        {{"recovery", "--help"}, recovery::kRecoveryUsageText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const TempDir home("entry-help-home");
        std::string line;
        for (const std::string& env : environment_under(home.path())) {
            line += "'" + env + "' ";
        }
        // Bounded: a program that starts instead of answering is stopped, not waited for.
        line = "timeout 120 env -i " + line + "'" + std::string(TERVIX_EXE) + "'";
        for (const std::string& arg : c.args) line += " '" + arg + "'";
        // Standard error is thrown away, so the exact comparison below covers standard output
        // alone: the usage text and one line break.
        const auto ran = test_support::run_shell(line + " 2>/dev/null");
        EXPECT_EQ(ran.code, 0) << ran.output;
        EXPECT_EQ(ran.output, std::string(c.usage) + "\n");
        EXPECT_TRUE(entries_below(home.path()).empty())
            << ::testing::PrintToString(entries_below(home.path()));
    }
}

// `tervix serve` on a collection of one real photograph; Ctrl+C once the share runs.
TEST(ProgramEntryRun, CtrlCStopsTheShareAndServeEndsWithZero) {
    const TempDir work("entry-serve");
    const fs::path home = work / "home";
    fs::create_directories(home);
    const fs::path file = work / "catalog.sqlite";
    {
        // The catalog is opened in its own block so that this process has let go of it before the
        // child opens the same file.
        auto opened = catalog::Catalog::open(file);
        ASSERT_TRUE(opened);
        auto trip = opened->create_collection("Trip");
        ASSERT_TRUE(trip);
        const fs::path photo = fs::path(TERVIX_TESTDATA_DIR) / "orientation" / "jpg_o1.jpg";
        ASSERT_TRUE(opened->insert_image("img1", photo, std::nullopt));
        ASSERT_TRUE(opened->add_to_collection(*trip, "img1"));
    }
    std::vector<std::string> env = environment_under(home);
    std::vector<std::string> argv = {TERVIX_EXE, "serve", file.string(), "--collection", "Trip",
                                     "--port", "0", "--cache", (work / "cache").string()};
    // These arrays point into the strings of env and argv, which must stay alive and unchanged
    // until the spawn. Both end with a null pointer, as posix_spawn requires.
    std::vector<char*> envp, argp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (std::string& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps the two raw pipe ends out of the program. The copies made as descriptors
    // 1 and 2 do not inherit the flag, so they stay open and carry both output streams.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    std::string output;
    // Appends what is ready within wait_ms. False means that nothing came in time, the pipe has
    // ended or the read failed.
    const auto read_some = [&](int wait_ms) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0) return false;
        char buffer[4096];
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0) return false;
        output.append(buffer, static_cast<std::size_t>(got));
        return true;
    };
    // The text may arrive in pieces, so the search runs over everything collected so far and not
    // over the latest read.
    const bool serving = test_support::wait_until([&] {
        (void)read_some(50);
        return output.find("Ctrl+C stops the share.") != std::string::npos;
    });
    ASSERT_TRUE(serving) << output;
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child still runs, so a program that ignores the
    // interrupt fails the test and does not hang it.
    ASSERT_TRUE(test_support::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }))
        << output;
    // What the child wrote just before it ended is still in the pipe, and the closing message
    // checked below may be part of it.
    while (read_some(0)) {
    }
    ::close(out[0]);
    // SIGINT ends a process by default, so a normal exit shows that the program caught the signal
    // and shut itself down.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(output.find("The share has stopped."), std::string::npos) << output;
}

}  // namespace
}  // namespace tervix::app::entry_e2e_test
