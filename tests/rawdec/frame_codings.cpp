// The raw codings' test helpers (see frame_codings.h).
#include "frame_codings.h"

#include <utility>

namespace tervix::rawdec {
namespace {

// Emplaced into default (plain) values: an initializer list would copy and destroy 34
// temporaries, each walk instantiated on its own.
template <std::size_t... I>
std::vector<RawCoding> one_of_each(std::index_sequence<I...>) {
    std::vector<RawCoding> all(sizeof...(I));
    (all[I].emplace<I>(), ...);
    return all;
}

}  // namespace

std::vector<RawCoding> one_of_each_coding() {
    return one_of_each(std::make_index_sequence<kRawCodingCount>());
}

}  // namespace tervix::rawdec

namespace tervix::rawdec::coding {

bool operator==(const RawCoding& a, const RawCoding& b) {
    return std::operator==(a, b);
}

}  // namespace tervix::rawdec::coding
