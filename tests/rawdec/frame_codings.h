#pragma once
// The raw codings' comparison and one value of each coding, compiled once (frame_codings.cpp):
// each walks all of the coding's alternatives, and instantiated in a test file they cost more
// compile time than the rest of its tests.
#include <vector>

#include "rawdec/frame.h"

namespace tervix::rawdec::coding {

// std::variant's own comparison, out of line. Found by argument-dependent lookup (the payloads
// live here) and preferred to the standard template, so the test files' EXPECT_EQ and EXPECT_NE
// on codings call it.
bool operator==(const RawCoding& a, const RawCoding& b);

}  // namespace tervix::rawdec::coding

namespace tervix::rawdec {

// One value of every coding alternative, in variant order, each default-constructed.
std::vector<RawCoding> one_of_each_coding();

}  // namespace tervix::rawdec
