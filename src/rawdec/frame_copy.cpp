// The frame's copies (see RawFrame in rawdec/frame.h), in a file of their own: each walks the
// coding's alternatives.
#include "rawdec/frame.h"

namespace tervix::rawdec {

RawFrame::RawFrame(const RawFrame&) = default;
RawFrame& RawFrame::operator=(const RawFrame&) = default;

}  // namespace tervix::rawdec
