#include "engine/ops/film.h"

namespace tervix::engine {

namespace {

constexpr FilmStock kFilmStocks[] = {
    {"hp5", "HP5 Plus",
     "Ilford HP5 Plus, ISO 400, cubic grain: a long gentle toe and a long straight line", 0.62f,
     0.18f, -1.45f, 0.25f, 0.1f, 2.6f},
    {"fp4", "FP4 Plus",
     "Ilford FP4 Plus, ISO 125, fine cubic grain: a shorter toe and an earlier shoulder", 0.65f,
     0.18f, -1.35f, 0.18f, 0.08f, 2.2f},
    {"trix", "Tri-X 400",
     "Kodak Tri-X 400, cubic grain: the longest toe and a line that keeps running", 0.651f, 0.2f,
     -1.4f, 0.3f, 0.12f, 2.8f},
    {"tmax400", "T-Max 400", "Kodak T-Max 400, T-grain: a short toe and a very straight line",
     0.66f, 0.16f, -1.3f, 0.12f, 0.08f, 3.0f},
    {"ortho", "Ortho Plus",
     "Ilford Ortho Plus, ISO 80, orthochromatic: a contrasty line and a modest range", 0.8f, 0.2f,
     -1.2f, 0.15f, 0.06f, 2.4f},
    {"rolleiir", "Rollei Infrared 400",
     "Rollei Infrared 400, a panchromatic film reaching to about 820 nm: a moderate toe and a "
     "straight line",
     0.65f, 0.18f, -1.35f, 0.2f, 0.1f, 2.5f},
    {"hie", "Kodak HIE",
     "Kodak HIE, reaching to about 900 nm with no anti-halation layer: contrasty, a short range, "
     "famous for its glow (add Halation for that)",
     0.72f, 0.2f, -1.25f, 0.18f, 0.1f, 2.0f},
};

}  // namespace

std::span<const FilmStock> film_stocks() {
    return kFilmStocks;
}

const FilmStock* film_stock_by_id(std::string_view id) {
    for (const FilmStock& stock : kFilmStocks)
        if (stock.id == id) return &stock;
    return nullptr;
}

}  // namespace tervix::engine
