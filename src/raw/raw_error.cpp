/*
 * Builds the error values of the raw code and turns them into display text. The factories set a
 * kind plus either a reason or a memory error, and the message is formatted only when asked for.
 */
#include "raw/raw_error.h"

#include <array>

#include <fmt/format.h>

namespace tervix::raw {
namespace {

// Display texts by kind; "{}" takes the text of the error (Memory has its own).
constexpr std::array<std::string_view, 6> kTexts = {
    "",
    "libraw produced an unexpected image format",
    "RAW develop canceled",
    "GoPro GPR: {}",
    "this RAW file is not supported ({})",
    "damaged RAW data: {}",
};

RawError with_text(RawError::Kind kind, std::string_view text) {
    RawError e;
    e.kind = kind;
    e.text = std::string(text);
    return e;
}

}  // namespace

RawError RawError::from_memory(engine::MemoryError error) {
    RawError e;
    e.kind = Kind::Memory;
    e.memory = std::move(error);
    return e;
}

RawError RawError::unexpected_format() {
    return with_text(Kind::UnexpectedFormat, {});
}

RawError RawError::canceled() {
    return RawError{};
}

RawError RawError::gpr(std::string_view text) {
    return with_text(Kind::Gpr, text);
}

RawError RawError::not_supported(std::string_view reason) {
    return with_text(Kind::NotSupported, reason);
}

RawError RawError::damaged(std::string_view reason) {
    return with_text(Kind::Damaged, reason);
}

// Maps a decoder error to the matching kind, carrying over its memory error or reason.
// Cancellation leaves the switch and shares the final return.
RawError RawError::from_rawdec(const rawdec::RawdecError& error) {
    using K = rawdec::RawdecError::Kind;
    switch (error.kind) {
        case K::Memory:
            return from_memory(error.memory);
        case K::NotHere:
            return not_supported(error.reason);
        case K::Damaged:
            return damaged(error.reason);
        case K::Canceled:
            break;
    }
    return canceled();
}

std::string RawError::message() const {
    if (kind == Kind::Memory) return memory.message();
    // The kind's number indexes the texts, so their order must follow the enumeration. Texts
    // without a placeholder ignore the argument, and braces inside a reason are printed as they
    // are.
    return fmt::format(fmt::runtime(kTexts[static_cast<std::size_t>(kind)]), text);
}

}  // namespace tervix::raw
