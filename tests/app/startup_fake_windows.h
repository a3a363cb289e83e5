// A stand-in for the desktop shell's window table: windows by label, a main-thread queue run by
// its own thread, and a record of every operation, so start-up, window and shutdown logic can be
// checked without a display.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/shell.h"
#include "app/shell/window_ops.h"

namespace tervix::app::testing {

// State of one open window; a window counts as open only while its label is in the table. Width
// and height stay 0 until set_size is called, because building a window does not copy a size from
// its spec.
struct FakeWindow {
    bool visible = true;
    bool maximized = false;
    std::uint32_t width = 0, height = 0;
};

// The label is empty when the event was emitted without one.
struct Emitted {
    std::string event, payload;
    std::optional<std::string> label;
};

// Tests set the knobs, pass handle() to the code under test, then read back copies of what was
// recorded. The operations capture this object by raw pointer, so it must outlive every use of a
// handle. One mutex guards the table and the records but not the knobs, which are best set before
// other threads use the handle.
class FakeWindows {
public:
    FakeWindows() : main_([this] { main_queue_.run(); }) {}
    // The queue must be told to quit before the join, or the join would wait on a loop that is
    // still running. Destroying a thread that is still joinable would end the process.
    ~FakeWindows() {
        main_queue_.quit(0);
        main_.join();
    }

    // Knobs.
    std::set<std::string> stuck;  // destroy requests are ignored
    // show_error and focus_error apply only to an open window; an unknown label gets the not-open
    // error first.
    std::optional<std::string> show_error, focus_error, build_error;
    bool build_hidden = true;      // new windows come up hidden
    bool drop_main_tasks = false;  // run_on_main accepts and drops
    bool main_gone = false;        // run_on_main fails
    // A failing exit request records no code, so wait_exit then runs to its limit.
    bool exit_fails = false;

    // Puts a window in the table directly, without an entry in calls(); a window already under
    // that label is replaced.
    void open(const std::string& label, FakeWindow w = {}) {
        std::lock_guard lock(mutex_);
        windows_[label] = w;
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<Emitted> emitted() {
        std::lock_guard lock(mutex_);
        return emitted_;
    }
    std::vector<shell::WindowSpec> built() {
        std::lock_guard lock(mutex_);
        return built_;
    }
    std::optional<int> exit_code() {
        std::lock_guard lock(mutex_);
        return exit_code_;
    }
    // Returns at once if an exit code is already recorded, and false if none arrives within the
    // limit.
    bool wait_exit(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return exit_code_.has_value(); });
    }
    std::thread::id main_thread() const { return main_.get_id(); }

    // Each call makes a new table of operations over the same shared state, so windows opened
    // through one handle are seen through another.
    shell::AppHandle handle() {
        auto ops = std::make_shared<shell::ShellOps>();
        // Takes no lock itself: the mutex is not recursive, so the calling operation must already
        // hold it.
        auto note = [this](std::string what) { calls_.push_back(std::move(what)); };
        // The pointer is good only while the caller holds the mutex, since another thread could
        // erase the window after that.
        auto find = [this](const std::string& label) -> FakeWindow* {
            auto it = windows_.find(label);
            return it == windows_.end() ? nullptr : &it->second;
        };
        // Wraps the steps shared by simple operations: lock, record, look up, then run fn. The
        // call is recorded before the lookup, so "show x" appears in calls() even when x is not
        // open. As fn runs under the mutex, it must not call another locking operation or a reader
        // such as calls(), which would deadlock.
        auto act = [this, note, find](std::string name,
                                      std::function<shell::ShellResult(FakeWindow&)> fn) {
            return [this, note, find, name, fn](const std::string& label) -> shell::ShellResult {
                std::lock_guard lock(mutex_);
                note(name + " " + label);
                FakeWindow* w = find(label);
                if (!w) return std::unexpected(shell::window_not_open(label));
                return fn(*w);
            };
        };
        // Labels come out in sorted order, that of the map, not in the order of opening.
        ops->window_labels = [this] {
            std::lock_guard lock(mutex_);
            std::vector<std::string> labels;
            for (const auto& [label, w] : windows_) labels.push_back(label);
            return labels;
        };
        // Reports success even for a stuck or unknown label, so a caller learns whether the window
        // went only from window_labels or a lookup.
        ops->destroy_window = [this, note](const std::string& label) -> shell::ShellResult {
            std::lock_guard lock(mutex_);
            note("destroy " + label);
            if (!stuck.contains(label)) windows_.erase(label);
            return {};
        };
        // Ignores the stuck set: closing removes a window that destroy would leave in place.
        ops->close_window = [this, note](const std::string& label) -> shell::ShellResult {
            std::lock_guard lock(mutex_);
            note("close " + label);
            windows_.erase(label);
            return {};
        };
        // Queries are not recorded, so calls() holds only operations meant to change something.
        ops->is_maximized = [this,
                             find](const std::string& label) -> std::expected<bool, std::string> {
            std::lock_guard lock(mutex_);
            FakeWindow* w = find(label);
            if (!w) return std::unexpected(shell::window_not_open(label));
            return w->maximized;
        };
        ops->set_maximized = [this, note, find](const std::string& label,
                                                bool on) -> shell::ShellResult {
            std::lock_guard lock(mutex_);
            note(std::string(on ? "maximize " : "unmaximize ") + label);
            FakeWindow* w = find(label);
            if (!w) return std::unexpected(shell::window_not_open(label));
            w->maximized = on;
            return {};
        };
        ops->minimize = act("minimize", [](FakeWindow&) { return shell::ShellResult{}; });
        // Recorded as, for example, "size main 800x600".
        ops->set_size = [this, note, find](const std::string& label, std::uint32_t w,
                                           std::uint32_t h) -> shell::ShellResult {
            std::lock_guard lock(mutex_);
            note("size " + label + " " + std::to_string(w) + "x" + std::to_string(h));
            FakeWindow* win = find(label);
            if (!win) return std::unexpected(shell::window_not_open(label));
            win->width = w;
            win->height = h;
            return {};
        };
        ops->is_visible = [this,
                           find](const std::string& label) -> std::expected<bool, std::string> {
            std::lock_guard lock(mutex_);
            FakeWindow* w = find(label);
            if (!w) return std::unexpected(shell::window_not_open(label));
            return w->visible;
        };
        ops->show_window = act("show", [this](FakeWindow& w) -> shell::ShellResult {
            if (show_error) return std::unexpected(*show_error);
            w.visible = true;
            return {};
        });
        ops->focus_window = act("focus", [this](FakeWindow&) -> shell::ShellResult {
            if (focus_error) return std::unexpected(*focus_error);
            return {};
        });
        ops->start_dragging = act("drag", [](FakeWindow&) { return shell::ShellResult{}; });
        // The record tells which thread asked, as in "build graph on main". It is made before
        // build_error is checked, so a failed build shows in calls() but not in built().
        ops->build_window = [this, note](const shell::WindowSpec& spec) -> shell::ShellResult {
            std::lock_guard lock(mutex_);
            note("build " + spec.label +
                 (std::this_thread::get_id() == main_.get_id() ? " on main" : " off main"));
            if (build_error) return std::unexpected(*build_error);
            built_.push_back(spec);
            // With build_hidden set the window starts hidden whatever the spec says; otherwise
            // spec.visible decides.
            windows_[spec.label] = FakeWindow{!build_hidden && spec.visible};
            return {};
        };
        // Works without the mutex, and the task later runs on the queue's thread, where it can
        // call the locking operations. A dropped task still reports success, so a caller waiting
        // for it to finish would wait in vain.
        ops->run_on_main = [this](std::function<void()> task) -> shell::ShellResult {
            if (main_gone) return std::unexpected(std::string("the event loop has ended"));
            if (drop_main_tasks) return {};
            main_queue_.post(std::move(task));
            return {};
        };
        ops->emit = [this](const std::string& event, const std::string& payload,
                           const std::optional<std::string>& label) {
            std::lock_guard lock(mutex_);
            emitted_.push_back({event, payload, label});
        };
        // A later request overwrites the code of an earlier one.
        ops->request_exit = [this](int code) -> shell::ShellResult {
            std::lock_guard lock(mutex_);
            if (exit_fails) return std::unexpected(std::string("the event loop has ended"));
            exit_code_ = code;
            changed_.notify_all();
            return {};
        };
        ops->cleanup = [] {};
        return ops;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, FakeWindow> windows_;
    std::vector<std::string> calls_;
    std::vector<Emitted> emitted_;
    std::vector<shell::WindowSpec> built_;
    std::optional<int> exit_code_;
    // Must stay declared before main_: members are built in this order, and the thread uses the
    // queue as soon as it starts.
    shell::MainQueue main_queue_;
    std::thread main_;
};

}  // namespace tervix::app::testing
