/*
 * Renders engine errors as text after shortening overlong names in a copy, so the caller's error
 * keeps its full strings.
 */
#include "app/lib/frame/error_texts.h"

#include <utility>

#include "base/text.h"

namespace tervix::app {

namespace {

void clip(std::string& text) {
    // Text at or under the limit stays untouched, without a call to clip_for_message.
    if (text.size() > base::kMaxQuotedBytes) text = base::clip_for_message(text);
}

}  // namespace

std::string memory_error_text(const engine::MemoryError& error) {
    engine::MemoryError clipped = error;
    clip(clipped.label);
    return clipped.message();
}

std::string engine_error_text(const engine::EngineError& error) {
    engine::EngineError clipped = error;
    clip(clipped.memory.label);
    clip(clipped.node);
    clip(clipped.port);
    clip(clipped.param);
    clip(clipped.detail);
    return clipped.message();
}

}  // namespace tervix::app
