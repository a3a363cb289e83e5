#include "app/lib/frame/render_tokens.h"

#include <optional>
#include <type_traits>
#include <utility>

namespace tervix::app {

// Runs `fn` on the map under the mutex: its result, or none when the registry is poisoned. An
// exception leaving `fn` poisons the registry on its way out.
template <class F>
auto CanceledRenderSet::locked(F&& fn) const {
    using R = std::invoke_result_t<F, TokenMap&>;
    using Out = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
    std::lock_guard lock(mutex_);
    if (poisoned_) return Out{};
    try {
        if constexpr (std::is_void_v<R>) {
            std::forward<F>(fn)(canceled_);
            return Out{true};
        } else {
            return Out{std::forward<F>(fn)(canceled_)};
        }
    } catch (...) {
        poisoned_ = true;
        throw;
    }
}

std::expected<void, std::string> CanceledRenderSet::register_token(const std::string& token) {
    const auto added = locked([&](auto& map) { return map.try_emplace(token, false).second; });
    if (!added) return std::unexpected(std::string(kPoisonedLockText));
    if (!*added) return std::unexpected(std::string(kTokenInUseText));
    return {};
}

std::expected<void, std::string> CanceledRenderSet::cancel(std::string_view token) {
    const bool done = locked([&](auto& map) {
        if (auto it = map.find(token); it != map.end()) it->second = true;
    });
    if (!done) return std::unexpected(std::string(kPoisonedLockText));
    return {};
}

void CanceledRenderSet::cancel_settle_tokens() {
    locked([](auto& map) {
        for (auto& [token, canceled] : map) {
            if (token.starts_with(kSettleTokenPrefix)) canceled = true;
        }
    });
}

bool CanceledRenderSet::is_canceled(std::string_view token) const {
    const auto canceled = locked([&](auto& map) {
        auto it = map.find(token);
        return it != map.end() && it->second;
    });
    return canceled.value_or(false);
}

void CanceledRenderSet::release(std::string_view token) {
    locked([&](auto& map) {
        if (auto it = map.find(token); it != map.end()) map.erase(it);
    });
}

CanceledRenderSet& canceled_render_set() {
    // Never destroyed: renders may still release tokens while the process ends.
    static CanceledRenderSet* registry = new CanceledRenderSet();
    return *registry;
}

// ---- holds ----

RenderTokenHold::RenderTokenHold(RenderTokenHold&& other) noexcept
    : token_(std::move(other.token_)), registry_(std::exchange(other.registry_, nullptr)) {}

RenderTokenHold& RenderTokenHold::operator=(RenderTokenHold&& other) noexcept {
    if (this != &other) {
        release();
        token_ = std::move(other.token_);
        registry_ = std::exchange(other.registry_, nullptr);
    }
    return *this;
}

void RenderTokenHold::release() {
    if (auto* registry = std::exchange(registry_, nullptr)) registry->release(token_);
}

std::expected<RenderTokenHold, std::string> register_render_token(std::string token,
                                                                  CanceledRenderSet& registry) {
    if (auto added = registry.register_token(token); !added) {
        return std::unexpected(std::move(added.error()));
    }
    return RenderTokenHold(std::move(token), &registry);
}

std::expected<void, std::string> cancel_render_token(std::string_view token) {
    return canceled_render_set().cancel(token);
}

void cancel_settle_render_tokens() {
    canceled_render_set().cancel_settle_tokens();
}

bool is_render_token_canceled(std::string_view token) {
    return canceled_render_set().is_canceled(token);
}

void release_render_token(std::string_view token) {
    canceled_render_set().release(token);
}

}  // namespace tervix::app
