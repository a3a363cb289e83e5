#pragma once
// Which cameras of the calibration tables the RAW readers open, and where each value of a body's
// frame comes from: the rules the readers follow when the camera tables' row lacks a value, per
// reader, over the same lookups the readers make. tervix-dev raw cameras prints it; its tests hold
// it to what the readers give on real and rawgen files.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "rawdec/camera_tables.h"
#include "rawdec/frame.h"

namespace tervix::rawdec {

// Where a value comes from; Missing means the reader refuses the body's files for its want.
enum class CoverageSource : std::uint8_t { Table, File, Reader, Missing };

// "table", "file", "reader" or "missing".
std::string_view coverage_source_name(CoverageSource source);

// The source a frame names for a value.
CoverageSource coverage_source_of(ValueSource source);

struct CameraCoverage {
    std::string_view make;
    std::string_view model;
    std::string_view reader;   // empty: no reader reads the maker's files
    bool calibration = false;  // or none needed
    CoverageSource frame = CoverageSource::Missing;
    // The white level, and where a file that states none gets it (Missing: refused).
    CoverageSource white = CoverageSource::Missing;
    CoverageSource white_unstated = CoverageSource::Missing;
    // The black levels where the file states them, and where it does not: a file's stated levels
    // always win over the black-level table's row, which serves the files that state none.
    CoverageSource black = CoverageSource::Missing;
    CoverageSource black_unstated = CoverageSource::Missing;
    CoverageSource cfa = CoverageSource::Missing;
    bool opens = false;
};

// One calibration key's coverage.
CameraCoverage camera_coverage(std::string_view make, std::string_view model);

// Every key of the main and then the supplementary calibration table.
std::vector<CameraCoverage> all_camera_coverage();

}  // namespace tervix::rawdec
