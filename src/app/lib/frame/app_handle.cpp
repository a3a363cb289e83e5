/*
 * Holds one process-wide shell handle behind a mutex, so threads can store and read it
 * concurrently.
 */
#include "app/lib/frame/app_handle.h"

#include <mutex>

namespace tervix::app {
namespace {

struct HandleCell {
    std::mutex mutex;
    shell::AppHandle handle;
};

HandleCell& handle_cell() {
    // Built on first use, so even callers during static initialization find it ready.
    static HandleCell cell;
    return cell;
}

}  // namespace

void store_global_app_handle(shell::AppHandle app) {
    auto& cell = handle_cell();
    std::lock_guard lock(cell.mutex);
    if (!cell.handle) cell.handle = std::move(app);
}

shell::AppHandle global_app_handle() {
    auto& cell = handle_cell();
    std::lock_guard lock(cell.mutex);
    return cell.handle;
}

}  // namespace tervix::app
