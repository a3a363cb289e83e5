// The desktop shell's window-state file from disk: arbitrary bytes read to states or a refusal
// without a crash, and states read back from their own written text are the same states.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/shell/window_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::shell;
    if (size > kMaxWindowStateBytes) return 0;
    auto read = parse_window_states(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!read) return 0;
    auto again = parse_window_states(window_states_json(*read));
    if (!again || *again != *read) std::abort();
    return 0;
}
