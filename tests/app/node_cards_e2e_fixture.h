// What the explaining-picture end-to-end tests share: the photograph's catalog key, graphs of a
// chain of nodes, and the program on a 3000 x 2000 JPEG of the flower photograph with debug lines
// on. Compiled once, in node_cards_e2e_fixture.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace tervix::test_support::node_cards_e2e {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The catalog's id of the photograph at `path`.
std::string image_key(const fs::path& path);

// A node of a graph, enabled, with its parameters.
json node(const std::string& id, const std::string& type, const json& params = json::object());

// A graph of the nodes in a chain, each one's output wired to the next one's input.
json chain(const std::vector<json>& nodes);

// The folder "photos" of a scratch folder with the flower photograph at 3000 x 2000, and the
// program started on it with debug lines on.
struct Program {
    TempDir dir{"cards-e2e"};
    fs::path photos = dir / "photos";
    fs::path photo = photos / "flower.jpg";
    std::string id = image_key(photo);
    RunningProgram running;

    Program();
    // Starts the program and lists `folder`: whether both went.
    bool start(const fs::path& folder);
    ipc::PageClient& page() { return *running.page; }
};

}  // namespace tervix::test_support::node_cards_e2e
