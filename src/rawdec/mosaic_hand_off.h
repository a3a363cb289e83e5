#pragma once
// A mosaic one develop lends another develop of the same file running at the same time (the clip
// and blend develops of a clip-and-blend pair differ only in their highlight mode, and both unpack
// the same samples and subtract the same black before their scales part). The lender unpacks the
// file, subtracts the black, lends its mosaic with what it measured, and goes on only once the
// borrower has made its own scaled copy from it or declined it. The borrower, asked before its
// unpack, takes that copy instead of unpacking the file again, when it would have unpacked the
// same frame in the same way; otherwise it unpacks its own. A side whose develop ends, or goes
// another way, closes its part: a lender then never waits for a borrower that is gone, nor a
// borrower for a loan that will not come. A lender lends only to a borrower that has opened its
// part (its develop is running): one still queued behind busy threads, which may only start once
// the lender's develop is over, gets no loan and unpacks its own.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "rawdec/frame.h"

namespace tervix::rawdec {

class MosaicHandOff {
public:
    // What a lender lends: its mosaic after the black (crop_width x crop_height samples), the
    // prepared frame it unpacked (as the develop was given it), the one its levels come from (its
    // black as measured, its rendered balance) and the measured maximum.
    struct Loan {
        std::span<const std::uint16_t> mosaic;
        const PreparedRaw* unpacked = nullptr;
        const PreparedRaw* levels = nullptr;
        std::optional<std::uint16_t> maximum;
    };

    MosaicHandOff() = default;
    MosaicHandOff(const MosaicHandOff&) = delete;
    MosaicHandOff& operator=(const MosaicHandOff&) = delete;

    // Borrower: its develop has started, so a lender may wait for it.
    void open_borrower();
    // Lender: lends to an open borrower and returns once it gave the loan back or closed its
    // part; with no borrower open yet, closes its part instead and returns at once.
    void lend(const Loan& loan);
    // Borrower: waits for a loan; null when the lender closed its part without one (or after a
    // loan was given back). A loan taken must be given back.
    const Loan* borrow();
    // After taking a copy of the loan, or instead (declined: unpacked otherwise).
    void give_back();
    void decline();
    // Whether a borrower took a copy.
    bool copied();
    // The side's develop has ended, or will neither lend nor borrow; idempotent.
    void close_lender();
    void close_borrower();

private:
    void return_loan(bool copied);

    enum class State : std::uint8_t { Open, Lent, Returned, Closed };
    std::mutex lock_;
    std::condition_variable changed_;
    State state_ = State::Open;
    bool borrower_open_ = false;
    bool borrower_closed_ = false;
    bool copied_ = false;
    Loan loan_;
};

// Whether two prepared frames unpack to the same samples in the same way: equal but for the
// develop options' highlight mode.
bool unpack_alike(const PreparedRaw& a, const PreparedRaw& b);

}  // namespace tervix::rawdec
