#pragma once
// The records at the RAW front end's boundary: the one error every entry point returns, with its
// fixed English texts and the mapping from the decoders' error, and the developed picture.
// Callers recognise RawError::Kind::Memory and pass its memory error on as their own; every other
// kind reaches the user as its text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/memory.h"
#include "rawdec/develop_options.h"
#include "rawdec/rawdec_error.h"

namespace tervix::raw {

using rawdec::RawDevelopOptions;

struct RawError {
    // In variant order.
    enum class Kind : std::uint8_t {
        Memory,            // the memory error's own text
        UnexpectedFormat,  // linear DNG rows only
        Canceled,
        Gpr,           // text: a GoPro GPR failure
        NotSupported,  // text: a reason phrase
        Damaged,       // text: a reason phrase
    };

    Kind kind = Kind::Canceled;
    engine::MemoryError memory;  // Kind::Memory
    std::string text;            // Kind::Gpr, NotSupported, Damaged (owned)

    static RawError from_memory(engine::MemoryError error);
    static RawError unexpected_format();
    static RawError canceled();
    static RawError gpr(std::string_view text);
    static RawError not_supported(std::string_view reason);
    static RawError damaged(std::string_view reason);
    // Memory keeps its error; a not-here reason becomes NotSupported and a damaged reason Damaged
    // (each an owned copy of the phrase); a cancel stays Canceled.
    static RawError from_rawdec(const rawdec::RawdecError& error);

    // The display text (see the table in raw_error.cpp).
    std::string message() const;

    bool operator==(const RawError&) const = default;
};

// The develop's result: R, G, B per pixel, rows top to bottom; a sample s stands for the linear
// value s / 65535 x max(highlight_gain, 1). The samples are the develop's own storage, handed on
// without a copy (charged to the budget's allocation account like any budgeted array).
struct RawDevelopOutput {
    engine::OwnedArray<std::uint16_t> samples;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    float highlight_gain = 1.0f;
    bool mosaic = false;  // the frame was a colour-filter mosaic that the develop demosaiced
};

}  // namespace tervix::raw
