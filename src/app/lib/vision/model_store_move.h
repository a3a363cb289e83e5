// Moving the model store to another folder without ever losing a model: every installed model is
// copied and verified byte for byte first (each copy synced), and the old copies are removed only
// after all of them succeeded. Symbolic links inside a model folder are neither followed nor
// copied. Runs on the blocking pool; takes no lock of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vision/catalog.h"

namespace tervix::app {

// The models in store order: the order they are copied and removed in.
using vision::kStoreModelIds;

struct ModelStoreMoveReport {
    std::vector<std::string> moved;  // ids, in catalogue order
    std::uint64_t bytes = 0;
};

// Called with each source file once its copy is written, before the copy is verified.
using CopiedFileObserver = std::function<void(const std::filesystem::path& source)>;

// root / "models" / id.
std::filesystem::path model_dir(const std::filesystem::path& root, std::string_view model_id);
// Deletes the model's folder under the root when it exists; the vision error's text otherwise.
std::expected<void, std::string> remove_model_files(const std::filesystem::path& root,
                                                    std::string_view model_id);

// Copies the tree (folders created as needed, files overwritten, links skipped) and reads every
// file and its copy back to compare them: "copied bytes differ: {source}". Answers the bytes
// copied. The walk keeps its own stack.
std::expected<std::uint64_t, std::string> copy_tree_verified(
    const std::filesystem::path& source, const std::filesystem::path& destination,
    const CopiedFileObserver& after_copy = {});

// Copies every installed model (an existing folder under the current root) to the target root,
// then removes the old copies. A target that is the current root or lies inside it is refused
// before anything is copied.
std::expected<ModelStoreMoveReport, std::string> move_model_store(
    const std::filesystem::path& current_root, const std::filesystem::path& target_root,
    const CopiedFileObserver& after_copy = {});

}  // namespace tervix::app
