// Chart files from disk: the input is split at "\n--\n" into a user chart text and up to three
// built-in chart texts named "b0", "b1" and "b2", so that aliases may point at one another (and
// at themselves). Any bytes give a resolved chart whose patch count matches its grid, with
// neutral and skin indices inside it, or a non-empty refusal.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "app/lib/presets/chart_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::array<std::string_view, 4> parts{};
    std::size_t count = 0;
    while (count < parts.size()) {
        const std::size_t cut =
            count + 1 < parts.size() ? rest.find("\n--\n") : std::string_view::npos;
        parts[count++] = rest.substr(0, cut);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 4);
    }
    const engine::BuiltinChartText builtin =
        [&](std::string_view id) -> std::optional<std::string_view> {
        for (std::size_t i = 1; i < count; ++i) {
            const char name[] = {'b', static_cast<char>('0' + i - 1)};
            if (id == std::string_view(name, 2)) return parts[i];
        }
        return std::nullopt;
    };
    auto chart = engine::resolve_chart_file(parts[0], builtin);
    if (!chart) {
        if (chart.error().empty()) std::abort();
        return 0;
    }
    if (!chart->patches || chart->patches->size() != chart->rows * chart->cols) std::abort();
    for (const auto* list : {&chart->neutrals, &chart->skin}) {
        if (!*list) std::abort();
        for (std::uint64_t index : **list) {
            if (index >= chart->patches->size() || !(*chart->patches)[index].lab) std::abort();
        }
    }
    (void)app::builtin_chart_of(builtin, chart->id);
    return 0;
}
