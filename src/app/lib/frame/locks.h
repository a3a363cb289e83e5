// Mutexes that poison: a guard that is destroyed while an exception unwinds through it marks its
// mutex poisoned, and every later lock attempt fails with "<name> lock poisoned" (for example
// "session lock poisoned", "catalog lock poisoned") instead of handing out a half-changed value.
//
// Every acquisition is timed: the wait is added to the calling thread's lock-wait total, and a
// wait or a hold above 50 ms writes the debug line "lock: <name> waited <ms>ms at <location>" or
// "lock: <name> held <ms>ms at <location>" through the lock log sink.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tervix::app {

// ---- reporting (locks.cpp) ----

// Waits and holds at or below this are not reported.
inline constexpr std::chrono::milliseconds kLockReportThreshold{50};

// The error text of a poisoned lock: "<name> lock poisoned".
std::string lock_poisoned_text(std::string_view name);

// Where debug lines about slow locks go; none installed means they are dropped, and so is a line
// whose sink fails (the lock is taken or released all the same). Thread-safe.
using LockLogSink = std::function<void(const std::string& line)>;
void set_lock_log_sink(LockLogSink sink);

// Called by every guard: adds `waited` to the thread's lock-wait total and writes the debug lines.
void note_lock_wait(std::string_view name, std::chrono::nanoseconds waited,
                    const std::source_location& where);
void note_lock_hold(std::string_view name, std::chrono::nanoseconds held,
                    const std::source_location& where);

// ---- the lock-order check (debug and test builds) ----

// The application's catalog lock and session lock are never held together by one thread. A
// mutex whose value type is marked here is checked on every acquisition: taking it while the
// thread holds another marked mutex calls the lock-order handler, before waiting, with the line
// "lock order: {name} taken at {file}:{line} while {held} is held (taken at {file}:{line})".
// Release builds leave the check out.
template <class T>
struct NeverNestedLock : std::false_type {};

#ifdef NDEBUG
inline constexpr bool kLockOrderChecked = false;
#else
inline constexpr bool kLockOrderChecked = true;
#endif

// Where a nesting is reported; none installed (the default): the line goes to standard error and
// the process aborts. Answers the handler it replaces. Thread-safe.
using LockOrderHandler = std::function<void(const std::string& line)>;
LockOrderHandler set_lock_order_handler(LockOrderHandler handler);

// Called by the guards of marked mutexes: before waiting for one, and after releasing it.
void note_unnested_lock(std::string_view name, const std::source_location& where);
void note_unnested_unlock();

// ---- the poisoning mutex ----

template <class T>
class PoisonMutex {
public:
    // `name` is the lock's short name ("session", "catalog", "api") and must outlive the mutex.
    template <class... Args>
    explicit PoisonMutex(std::string_view name, Args&&... args)
        : name_(name), value_(std::forward<Args>(args)...) {}
    PoisonMutex(const PoisonMutex&) = delete;
    PoisonMutex& operator=(const PoisonMutex&) = delete;

    // Exclusive access to the value. Destroying the guard during stack unwinding poisons the mutex.
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              exceptions_(other.exceptions_),
              acquired_(other.acquired_),
              where_(other.where_),
              reported_(other.reported_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() { release(); }

        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

        // Releases early; poisons when called while more exceptions are in flight than at locking.
        void release() {
            if (owner_ == nullptr) return;
            if (std::uncaught_exceptions() > exceptions_) {
                owner_->poisoned_.store(true, std::memory_order_release);
            }
            auto* owner = std::exchange(owner_, nullptr);
            // The hold line goes out while the lock is still held.
            if (reported_) {
                note_lock_hold(owner->name_, std::chrono::steady_clock::now() - acquired_, where_);
            }
            owner->mutex_.unlock();
            if constexpr (kChecked) note_unnested_unlock();
        }

    private:
        friend class PoisonMutex;
        Guard(PoisonMutex* owner, std::source_location where, bool reported)
            : owner_(owner),
              exceptions_(std::uncaught_exceptions()),
              acquired_(std::chrono::steady_clock::now()),
              where_(where),
              reported_(reported) {}
        PoisonMutex* owner_;
        int exceptions_;
        std::chrono::steady_clock::time_point acquired_;
        std::source_location where_;
        bool reported_;
    };

    // Blocks until the mutex is free. Fails with "<name> lock poisoned" when it is poisoned (the
    // mutex is not held on failure; nothing is timed or reported then).
    std::expected<Guard, std::string> lock(
        std::source_location where = std::source_location::current()) {
        if constexpr (kChecked) note_unnested_lock(name_, where);
        const auto start = std::chrono::steady_clock::now();
        mutex_.lock();
        // A refusal is neither timed nor added to the thread's wait total.
        if (poisoned_.load(std::memory_order_acquire)) {
            mutex_.unlock();
            if constexpr (kChecked) note_unnested_unlock();
            return std::unexpected(lock_poisoned_text(name_));
        }
        note_lock_wait(name_, std::chrono::steady_clock::now() - start, where);
        return Guard(this, where, true);
    }

    // As lock, without timing: no debug lines and nothing added to the thread's wait total, for
    // holders that time themselves or must stay quiet. Poisoned gives none.
    std::optional<Guard> lock_quietly(
        std::source_location where = std::source_location::current()) {
        if constexpr (kChecked) note_unnested_lock(name_, where);
        mutex_.lock();
        if (poisoned_.load(std::memory_order_acquire)) {
            mutex_.unlock();
            if constexpr (kChecked) note_unnested_unlock();
            return std::nullopt;
        }
        return Guard(this, where, false);
    }

    bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }
    std::string_view name() const { return name_; }

private:
    static constexpr bool kChecked = kLockOrderChecked && NeverNestedLock<T>::value;
    std::string_view name_;
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_;
};

namespace detail {
template <class R>
struct LockedResult {
    using type = std::expected<R, std::string>;
};
template <class V>
struct LockedResult<std::expected<V, std::string>> {
    using type = std::expected<V, std::string>;
};
}  // namespace detail

// Runs `fn(value&)` under the lock. Returns fn's result, or the poisoned text. When fn returns a
// std::expected<R, std::string>, the two error paths merge into one expected.
template <class T, class F>
auto with_locked(PoisonMutex<T>& mutex, F&& fn,
                 std::source_location where = std::source_location::current()) {
    using R = std::invoke_result_t<F, T&>;
    if constexpr (std::is_void_v<R>) {
        auto guard = mutex.lock(where);
        if (!guard) return std::expected<void, std::string>(std::unexpect, guard.error());
        std::forward<F>(fn)(**guard);
        return std::expected<void, std::string>();
    } else {
        using Out = typename detail::LockedResult<R>::type;
        auto guard = mutex.lock(where);
        if (!guard) return Out(std::unexpect, guard.error());
        return Out(std::forward<F>(fn)(**guard));
    }
}

}  // namespace tervix::app
