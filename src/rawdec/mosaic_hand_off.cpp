/*
 * Hands a single loan from a lending thread to a borrowing one through a state guarded by one
 * mutex, with one condition variable serving both waits. lend publishes the loan and sleeps until
 * return_loan or close_borrower wakes it, while borrow sleeps for as long as the state is Open.
 * The borrower reads the loan without the lock, so it must finish its copy before it calls
 * give_back.
 */
#include "rawdec/mosaic_hand_off.h"

namespace tervix::rawdec {

void MosaicHandOff::open_borrower() {
    const std::lock_guard held(lock_);
    borrower_open_ = true;
}

void MosaicHandOff::lend(const Loan& loan) {
    std::unique_lock held(lock_);
    if (state_ != State::Open || borrower_closed_) return;
    if (!borrower_open_) {
        state_ = State::Closed;
        held.unlock();
        changed_.notify_all();
        return;
    }
    loan_ = loan;
    state_ = State::Lent;
    changed_.notify_all();
    // A closed borrower ends this wait too; otherwise one that stops without answering would block
    // the lender forever.
    changed_.wait(held, [&] { return state_ == State::Returned || borrower_closed_; });
    state_ = State::Closed;
    loan_ = {};
}

const MosaicHandOff::Loan* MosaicHandOff::borrow() {
    std::unique_lock held(lock_);
    changed_.wait(held, [&] { return state_ != State::Open; });
    return state_ == State::Lent ? &loan_ : nullptr;
}

void MosaicHandOff::give_back() {
    return_loan(true);
}

void MosaicHandOff::decline() {
    return_loan(false);
}

void MosaicHandOff::return_loan(bool copied) {
    {
        const std::lock_guard held(lock_);
        // The first answer stands: a second one finds the state past Lent and leaves copied_
        // alone.
        if (state_ != State::Lent) return;
        state_ = State::Returned;
        copied_ = copied;
    }
    changed_.notify_all();
}

bool MosaicHandOff::copied() {
    const std::lock_guard held(lock_);
    return copied_;
}

void MosaicHandOff::close_lender() {
    {
        const std::lock_guard held(lock_);
        if (state_ != State::Open) return;
        state_ = State::Closed;
    }
    changed_.notify_all();
}

void MosaicHandOff::close_borrower() {
    {
        const std::lock_guard held(lock_);
        borrower_closed_ = true;
    }
    changed_.notify_all();
}

bool unpack_alike(const PreparedRaw& a, const PreparedRaw& b) {
    PreparedRaw same = b;
    same.options.highlights = a.options.highlights;
    same.options.lend_to = a.options.lend_to;
    same.options.borrow_from = a.options.borrow_from;
    return same == a;
}

}  // namespace tervix::rawdec
