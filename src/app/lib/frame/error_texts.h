// The command error texts of the engine's failures. Names inside them (node ids, ports,
// parameters, labels and reasons) can come from outside (a graph the pages sent): each is quoted
// at most base::kMaxQuotedBytes long, with a note of how much was cut, so a megabyte id does not
// come back whole in the refusal.
#pragma once

#include <string>

#include "engine/errors.h"
#include "engine/memory.h"

namespace tervix::app {

// "Not enough memory for ..." and its two sister texts.
std::string memory_error_text(const engine::MemoryError& error);
// The engine error's display sentence.
std::string engine_error_text(const engine::EngineError& error);

}  // namespace tervix::app
