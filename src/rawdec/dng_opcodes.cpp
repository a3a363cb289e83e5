// OpcodeList2 of lossy DNG files: MapPolynomial opcodes turned into one 256-entry value map per
// plane. The list is big-endian; every read is bounded by the list.
#include <bit>
#include <cmath>
#include <map>

#include "base/byte_view.h"
#include "rawdec/dng.h"
#include "rawdec/list_budget.h"

namespace tervix::rawdec {
namespace {

constexpr std::uint32_t kMapPolynomial = 8;
constexpr std::uint32_t kMaxDegree = 8;
constexpr double kMaxMapValue = 65535.0;
constexpr std::uint64_t kMapEntries = 256;
constexpr std::uint64_t kHeaderWords = 4;
constexpr std::uint64_t kParameterWords = 9;
constexpr std::string_view kMapsLabel = "lossy DNG value maps";

// A big-endian reader over the list with a position; a read past the end is the list cut short.
class ListReader {
public:
    explicit ListReader(std::span<const std::uint8_t> list) : view_{list, false} {}

    std::expected<std::uint32_t, RawdecError> u32() {
        const auto v = view_.u32(position_);
        if (!v) return fail_damaged("an opcode list cut short");
        position_ += 4;
        return *v;
    }
    std::expected<double, RawdecError> f64() {
        const auto v = view_.u64(position_);
        if (!v) return fail_damaged("an opcode list cut short");
        position_ += 8;
        return std::bit_cast<double>(*v);
    }
    std::uint64_t position() const { return position_; }
    std::uint64_t size() const { return view_.size(); }
    void seek(std::uint64_t position) { position_ = position; }

private:
    base::ByteView view_;
    std::uint64_t position_ = 0;
};

// Top, Left, Bottom, Right, Plane, Planes, RowPitch, ColPitch and Degree of one MapPolynomial.
struct PolynomialArea {
    std::array<std::uint32_t, kParameterWords> words{};
    std::uint32_t top() const { return words[0]; }
    std::uint32_t left() const { return words[1]; }
    std::uint32_t bottom() const { return words[2]; }
    std::uint32_t right() const { return words[3]; }
    std::uint32_t plane() const { return words[4]; }
    std::uint32_t planes() const { return words[5]; }
    std::uint32_t row_pitch() const { return words[6]; }
    std::uint32_t col_pitch() const { return words[7]; }
    std::uint32_t degree() const { return words[8]; }
};

bool covers_one_plane(const PolynomialArea& a, std::uint64_t width, std::uint64_t height,
                      std::uint64_t planes) {
    return a.top() == 0 && a.left() == 0 && a.bottom() == height && a.right() == width &&
           a.plane() < planes && a.planes() == 1 && a.row_pitch() == 1 && a.col_pitch() == 1 &&
           a.degree() <= kMaxDegree;
}

// The map of the polynomial c0 + x (c1 + x (c2 + ...)) over x = k / 255, evaluated in double and
// tested before any conversion.
std::expected<PlaneTable, RawdecError> build_map(std::span<const double> coefficients) {
    PlaneTable map{};
    for (std::uint64_t k = 0; k < kMapEntries; ++k) {
        const double x = static_cast<double>(k) / 255.0;
        double y = coefficients.back();
        for (std::size_t i = coefficients.size() - 1; i-- > 0;) y = coefficients[i] + x * y;
        const double v = std::floor(kMaxMapValue * y);
        if (!(v >= 0.0 && v <= kMaxMapValue)) {
            return fail_not_here("a lossy DNG's polynomial outside 0 to 65535");
        }
        map[k] = static_cast<std::uint16_t>(v);
    }
    return map;
}

}  // namespace

std::expected<std::vector<PlaneTable>, RawdecError> apply_opcode_lists(
    std::span<const std::uint8_t> list, std::uint64_t width, std::uint64_t height,
    std::uint64_t planes) {
    // Maps by plane; only planes that an opcode names are held, so a large plane count costs
    // nothing until the list really carries that many polynomials.
    std::map<std::uint64_t, PlaneTable> maps;
    ListReader reader(list);
    if (!list.empty()) {
        const auto count = reader.u32();
        if (!count) return std::unexpected(count.error());
        for (std::uint32_t n = 0; n < *count; ++n) {
            std::array<std::uint32_t, kHeaderWords> header{};
            for (auto& word : header) {
                const auto v = reader.u32();
                if (!v) return std::unexpected(v.error());
                word = *v;
            }
            const std::uint64_t end = reader.position() + header[3];
            if (end > reader.size()) return fail_damaged("an opcode past its list's end");
            if (header[0] != kMapPolynomial) {
                return fail_not_here("a lossy DNG opcode other than MapPolynomial");
            }
            PolynomialArea area;
            for (auto& word : area.words) {
                const auto v = reader.u32();
                if (!v) return std::unexpected(v.error());
                word = *v;
            }
            if (!covers_one_plane(area, width, height, planes)) {
                return fail_not_here("a lossy DNG polynomial not over one whole plane");
            }
            std::array<double, kMaxDegree + 1> coefficients{};
            for (std::uint32_t i = 0; i <= area.degree(); ++i) {
                const auto c = reader.f64();
                if (!c) return std::unexpected(c.error());
                coefficients[i] = *c;
            }
            if (reader.position() != end || maps.contains(area.plane())) {
                return fail_damaged("a MapPolynomial");
            }
            const auto map =
                build_map(std::span<const double>(coefficients.data(), area.degree() + 1));
            if (!map) return std::unexpected(map.error());
            check_list_budget((maps.size() + 1) * sizeof(PlaneTable), kMapsLabel);
            maps.emplace(area.plane(), *map);
            reader.seek(end);
        }
    }
    // Every plane below `planes` is named at most once, so all are present exactly when there
    // are `planes` maps; otherwise a plane among the first maps.size() + 1 has none.
    std::vector<std::optional<PlaneTable>> by_plane(
        std::min<std::uint64_t>(planes, maps.size() + 1));
    for (const auto& [plane, map] : maps) {
        if (plane < by_plane.size()) by_plane[plane] = map;
    }
    return collect_plane_tables(std::move(by_plane));
}

}  // namespace tervix::rawdec
