#include "app/lib/frame/process_flags.h"

#include <atomic>
#include <string_view>

namespace tervix::app {
namespace {

std::atomic<bool> g_debug{false};
std::atomic<bool> g_florence_cancel{false};

}  // namespace

bool debug_flag() {
    return g_debug.load(std::memory_order_relaxed);
}
void set_debug_flag(bool on) {
    g_debug.store(on, std::memory_order_relaxed);
}
bool debug_requested(const char* value) {
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

bool florence_cancel_requested() {
    return g_florence_cancel.load(std::memory_order_relaxed);
}
void set_florence_cancel(bool raised) {
    g_florence_cancel.store(raised, std::memory_order_relaxed);
}
std::atomic<bool>& florence_cancel_flag() {
    return g_florence_cancel;
}

}  // namespace tervix::app
