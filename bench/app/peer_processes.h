// What the program-level benches share: peer tools (vips, exiftool) started as whole processes
// without a shell, and the tagged 24 MP photograph they measure against (kPhotoWidth x
// kPhotoHeight: a smoke run's is small).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/smoke.h"
#include "io/encode/jpeg_encode.h"

extern char** environ;

namespace tervix::bench {

// Starts a program with its arguments (no shell), output discarded; its id, or none.
inline std::optional<pid_t> spawn_quiet(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::nullopt;
    return pid;
}

// Runs a program as spawn_quiet starts it; its exit code.
inline int run_quiet(const std::vector<std::string>& argv) {
    const auto pid = spawn_quiet(argv);
    if (!pid) return -1;
    int status = 0;
    ::waitpid(*pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A photograph-like 24 MP JPEG (kPhotoWidth x kPhotoHeight): smooth light with fine grain (drawn
// from `seed`, so that frames of one scene differ only in their grain), tagged like a camera's
// (Make "Bench", Model "B1", ISO 200) by exiftool.
inline bool write_tagged_photograph(const std::filesystem::path& path, std::uint32_t seed = 7) {
    std::vector<std::uint8_t> rgb(std::size_t{kPhotoWidth} * kPhotoHeight * 3);
    std::mt19937 grain(seed);
    for (std::uint32_t y = 0; y < kPhotoHeight; ++y) {
        for (std::uint32_t x = 0; x < kPhotoWidth; ++x) {
            const int noise = static_cast<int>(grain() % 17) - 8;
            const int sky = 90 + static_cast<int>((kPhotoHeight - y) * 80 / kPhotoHeight);
            const int land = 40 + static_cast<int>((x * 7 + y * 3) % 120);
            std::uint8_t* p = &rgb[(std::size_t{y} * kPhotoWidth + x) * 3];
            const int base = y < kPhotoHeight / 2 ? sky : land;
            p[0] = static_cast<std::uint8_t>(std::clamp(base + noise - 20, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(base + noise, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp(base + noise + 25, 0, 255));
        }
    }
    auto jpeg = tervix::io::encode_jpeg_rgb8(rgb, kPhotoWidth, kPhotoHeight, 92);
    if (!jpeg) return false;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()),
               static_cast<std::streamsize>(jpeg->size()));
    return run_quiet({"exiftool", "-q", "-overwrite_original", "-Make=Bench", "-Model=B1",
                      "-ISO=200", path.string()}) == 0;
}

}  // namespace tervix::bench
