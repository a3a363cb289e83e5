// The black-and-white film stocks that the tone-profile operation imitates: display texts and
// characteristic-curve numbers. A constant table shared read-only by every caller.
#pragma once

#include <span>
#include <string_view>

namespace tervix::engine {

struct FilmStock {
    std::string_view id;
    std::string_view name;
    std::string_view description;
    float gamma;
    float development_gamma;
    float toe_offset;
    float toe_width;
    float development_shift;
    float max_density;
};

// The seven stocks in table order.
std::span<const FilmStock> film_stocks();
// The stock whose id equals the text exactly, or null.
const FilmStock* film_stock_by_id(std::string_view id);

}  // namespace tervix::engine
