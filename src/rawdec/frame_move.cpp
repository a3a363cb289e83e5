// The frame's moves (see RawFrame in rawdec/frame.h), in a file of their own: each walks the
// coding's alternatives.
#include "rawdec/frame.h"

namespace tervix::rawdec {

RawFrame::RawFrame(RawFrame&&) noexcept = default;
RawFrame& RawFrame::operator=(RawFrame&&) noexcept = default;

}  // namespace tervix::rawdec
