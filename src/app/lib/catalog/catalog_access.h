// The timed catalog lock in its four forms. Each call runs one catalog operation while holding
// the CatalogState's lock: a poisoned lock answers "catalog lock poisoned"; the queued forms
// refuse work queued before the active catalog was switched ("the catalog changed while this was
// queued; run it again"); the opening forms open the active catalog on first use
// (ensure_catalog_open); a CatalogError becomes its sentence. Waits and holds above 50 ms are
// reported by the lock itself (app/lib/frame/locks.h). An exception leaving an operation poisons the lock
// for the rest of the process, so operations use only non-throwing calls.
//
// Operations answer catalog::CatalogResult<T>, std::expected<T, std::string> or a plain T.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/lib/catalog/catalog_state.h"
#include "app/lib/catalog/catalog_steps.h"
#include "app/lib/frame/command_call.h"

namespace tervix::app {

inline constexpr std::string_view kCatalogChangedText =
    "the catalog changed while this was queued; run it again";

// The text when the application has no CatalogState.
std::string missing_catalog_state_text();

// The published generation (one atomic read, no lock); 0 without a CatalogState.
std::uint64_t queued_catalog_generation(const AppHooks& app);

// Why the file at `path` must not be opened as the active catalog (another program's database, a
// catalog cut short), in the user's words; none when it may. The file is only read.
std::optional<std::string> catalog_start_refusal_text(const std::filesystem::path& path);

// With the lock held: opens the active catalog when none is open (the refusals above, the upgrade
// gate, the opening
// and migration, the thumbnail marker, the recent-catalogs list, the debug lines "catalog: opened
// {path} in {ms}ms" and "catalog: migrated schema v{a} to v{b} ({n} steps)"). On failure the slot
// stays empty and the text is answered.
std::expected<void, std::string> ensure_catalog_open(const AppHooks& app, CatalogInner& inner);

// What the program does each time ensure_catalog_open has opened a catalog, with the lock still
// held (so it must be quick); none unless set. The program sets it at start; tests that drive the
// commands in-process leave it unset.
using CatalogOpenedStep = void (*)(const AppHooks& app, catalog::Catalog& catalog);
void set_catalog_opened_step(CatalogOpenedStep step);

namespace detail {

template <class R>
struct CatalogOpResult {
    using type = std::expected<R, std::string>;
    static type from(R&& value) { return type(std::move(value)); }
};
template <class V>
struct CatalogOpResult<std::expected<V, std::string>> {
    using type = std::expected<V, std::string>;
    static type from(type&& value) { return std::move(value); }
};
template <class V>
struct CatalogOpResult<catalog::CatalogResult<V>> {
    using type = std::expected<V, std::string>;
    static type from(catalog::CatalogResult<V>&& value) {
        if (!value) return std::unexpected(db_error_to_string(std::move(value.error())));
        if constexpr (std::is_void_v<V>) {
            return {};
        } else {
            return type(std::move(*value));
        }
    }
};

enum class CatalogForm { Opening, Queued, IfOpen, Inner };

template <CatalogForm Form, class Op>
auto run_catalog_op(const AppHooks& app, std::uint64_t queued, Op&& op,
                    const std::source_location& where) {
    using Arg = std::conditional_t<Form == CatalogForm::Inner, CatalogInner&, catalog::Catalog&>;
    using Raw = std::invoke_result_t<Op, Arg>;
    using Conv = CatalogOpResult<Raw>;
    using Out = std::conditional_t<Form == CatalogForm::IfOpen, std::expected<bool, std::string>,
                                   typename Conv::type>;
    if (!app.catalog) return Out(std::unexpect, missing_catalog_state_text());
    constexpr bool kQueued = Form == CatalogForm::Queued || Form == CatalogForm::IfOpen;
    if constexpr (kQueued) app.catalog->queued_waiting.fetch_add(1, std::memory_order_relaxed);
    auto guard = app.catalog->catalog.lock(where);
    if constexpr (kQueued) app.catalog->queued_waiting.fetch_sub(1, std::memory_order_relaxed);
    if (!guard) return Out(std::unexpect, std::move(guard.error()));
    CatalogInner& inner = **guard;
    if constexpr (kQueued) {
        if (queued != inner.generation) return Out(std::unexpect, std::string(kCatalogChangedText));
    }
    if constexpr (Form == CatalogForm::Opening || Form == CatalogForm::Queued) {
        if (auto opened = ensure_catalog_open(app, inner); !opened) {
            return Out(std::unexpect, std::move(opened.error()));
        }
    }
    if constexpr (Form == CatalogForm::Inner) {
        return Conv::from(std::forward<Op>(op)(inner));
    } else if constexpr (Form == CatalogForm::IfOpen) {
        if (!inner.catalog) return Out(false);
        auto done = Conv::from(std::forward<Op>(op)(*inner.catalog));
        if (!done) return Out(std::unexpect, std::move(done.error()));
        return Out(true);
    } else {
        return Conv::from(std::forward<Op>(op)(*inner.catalog));
    }
}

}  // namespace detail

// Any active catalog (no generation check), opened on first use.
template <class Op>
auto with_catalog(const AppHooks& app, Op&& op,
                  std::source_location where = std::source_location::current()) {
    return detail::run_catalog_op<detail::CatalogForm::Opening>(app, 0, std::forward<Op>(op),
                                                                where);
}
// Refused when the catalog was switched after `queued` was read; opened on first use.
template <class Op>
auto with_catalog_queued(const AppHooks& app, std::uint64_t queued, Op&& op,
                         std::source_location where = std::source_location::current()) {
    return detail::run_catalog_op<detail::CatalogForm::Queued>(app, queued, std::forward<Op>(op),
                                                               where);
}
// As the queued form, but never opens: false when no catalog is open (the op did not run).
template <class Op>
auto with_catalog_if_open(const AppHooks& app, std::uint64_t queued, Op&& op,
                          std::source_location where = std::source_location::current()) {
    return detail::run_catalog_op<detail::CatalogForm::IfOpen>(app, queued, std::forward<Op>(op),
                                                               where);
}
// The guarded record in whatever state it is in (no check, no opening).
template <class Op>
auto with_catalog_inner(const AppHooks& app, Op&& op,
                        std::source_location where = std::source_location::current()) {
    return detail::run_catalog_op<detail::CatalogForm::Inner>(app, 0, std::forward<Op>(op), where);
}

}  // namespace tervix::app
