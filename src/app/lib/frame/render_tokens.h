// Cancel tokens of the preview renders in flight. The page gives each render it may want to stop
// a token of its own choosing ("settle:" + an id for a full-resolution settle render) and stops a
// superseded one with `cancel_render`; the render's cancel check reads its token's flag between
// nodes. One process-wide registry, one mutex held for one map operation at a time; a token is
// registered by one render at a time. A thread that fails while holding the mutex poisons the
// registry: registration and cancelling then fail, the check answers false and release and settle
// cancellation do nothing, so renders run to their end.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tervix::app {

// "poisoned lock: another task failed inside"
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";
// "render token already in use"
inline constexpr std::string_view kTokenInUseText = "render token already in use";
// Tokens of full-resolution settle renders begin with this.
inline constexpr std::string_view kSettleTokenPrefix = "settle:";

class CanceledRenderSet {
public:
    // Adds the token with its flag clear; fails when it is registered already.
    std::expected<void, std::string> register_token(const std::string& token);
    // Sets the flag of a registered token; an unknown token is left alone (still a success).
    std::expected<void, std::string> cancel(std::string_view token);
    // Sets the flag of every registered token that begins with "settle:".
    void cancel_settle_tokens();
    // True when the token is registered and its flag is set.
    bool is_canceled(std::string_view token) const;
    // Removes the token whatever its flag.
    void release(std::string_view token);

private:
    struct TokenHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view token) const {
            return std::hash<std::string_view>{}(token);
        }
    };
    using TokenMap = std::unordered_map<std::string, bool, TokenHash, std::equal_to<>>;

    template <class F>
    auto locked(F&& fn) const;

    mutable std::mutex mutex_;
    mutable bool poisoned_ = false;  // guarded by mutex_
    mutable TokenMap canceled_;      // token -> cancelled flag
};

// The process-wide registry, created on first use.
CanceledRenderSet& canceled_render_set();

// A registration that releases its token when dropped (the render ended, the body failed or
// unwound, or the command task was dropped before its body ran).
class RenderTokenHold {
public:
    RenderTokenHold() = default;
    RenderTokenHold(RenderTokenHold&& other) noexcept;
    RenderTokenHold& operator=(RenderTokenHold&& other) noexcept;
    RenderTokenHold(const RenderTokenHold&) = delete;
    RenderTokenHold& operator=(const RenderTokenHold&) = delete;
    ~RenderTokenHold() { release(); }

    const std::string& token() const { return token_; }
    bool held() const { return registry_ != nullptr; }
    // Releases now; later calls do nothing.
    void release();

private:
    friend std::expected<RenderTokenHold, std::string> register_render_token(
        std::string token, CanceledRenderSet& registry);
    RenderTokenHold(std::string token, CanceledRenderSet* registry)
        : token_(std::move(token)), registry_(registry) {}
    std::string token_;
    CanceledRenderSet* registry_ = nullptr;
};

// Registers the token and hands back its hold; fails with "render token already in use" or the
// poisoned-lock text.
std::expected<RenderTokenHold, std::string> register_render_token(
    std::string token, CanceledRenderSet& registry = canceled_render_set());
// The process-wide registry's operations.
std::expected<void, std::string> cancel_render_token(std::string_view token);
void cancel_settle_render_tokens();
bool is_render_token_canceled(std::string_view token);
void release_render_token(std::string_view token);

}  // namespace tervix::app
