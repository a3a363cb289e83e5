// Olympus ORF sample codings: the compressed stream with its reader thread and row channel, the
// packed 12-bit layouts, and the table helpers of the maker readers.
#include "rawdec/orf_codec.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/memory.h"
#include "engine/parallel.h"
#include "rawdec/develop.h"
#include "rawdec/first_error.h"

namespace tervix::rawdec {
namespace {

// Rows in flight between the reader thread and the calling thread.
constexpr std::size_t kOrfChannelRows = 16;
// Every coded sample takes at least six bits (three of sign and low bits, a one bit ending the
// high part, two or more low magnitude bits).
constexpr std::uint64_t kOrfMinBitsPerSample = 6;
constexpr std::string_view kOrfRowsLabel = "RAW ORF rows";

// Goes through memcpy because p may have any alignment. The swap puts the first byte in the top
// bits on a little-endian host, and p must have eight readable bytes.
std::uint64_t load_be64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, 8);
    return std::byteswap(v);
}

// The packed blocks count bits from the lowest one up, which is a plain load on a little-endian
// host.
std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, 8);
    return v;
}

// Tops the cache up to at least 57 valid bits. The next unread bit is bit 63, and bits below the
// valid ones have to stay zero, since later bytes are merged in with OR and the zero-run counts
// rely on it.
void refill(OrfBitReader& r) {
    if (r.valid > 56) return;
    // The position can already be past the end, so it is compared first; the unsigned subtraction
    // would otherwise wrap to a huge remainder.
    if (r.position <= r.data.size() && r.data.size() - r.position >= 8) {
        const std::uint64_t word = load_be64(r.data.data() + r.position);
        // Takes as many whole bytes as fit. With 10 valid bits that is (64 - 10) / 8 = 6 bytes,
        // leaving 58 valid bits.
        const std::uint32_t take = (64 - r.valid) / 8;
        const std::uint32_t now_valid = r.valid + 8 * take;
        std::uint64_t add = word >> r.valid;
        // The shifted word also carries part of the next byte, 6 bits in the example above. Those
        // bits are cleared because the whole byte is merged in again by the next refill.
        if (now_valid < 64) add &= ~((std::uint64_t{1} << (64 - now_valid)) - 1);
        r.cache |= add;
        r.valid = now_valid;
        r.position += take;
        return;
    }
    while (r.valid <= 56) {
        // Past the end zeros are fed in while the position keeps growing. Decoding can thus run on
        // without reading outside the data, and send_orf_rows finds the overrun after the row.
        const std::uint64_t byte = r.position < r.data.size() ? r.data[r.position] : 0;
        r.cache |= byte << (56 - r.valid);
        r.valid += 8;
        ++r.position;
    }
}

// One column parity's carry through a row.
struct OrfCarry {
    // The previous magnitude of this parity; its bit width sets how many low bits the next sample
    // carries.
    std::uint32_t magnitude = 0;
    // A damped sum of past differences, added to each new one.
    std::int32_t running = 0;
    // How many samples in a row have had a magnitude below 17; from three on, shorter codes are
    // allowed.
    std::int32_t calm = 0;
};

// A bounded first-in first-out channel of rows, one sender and one receiver; either end may
// close it, waking the other.
class RowChannel {
public:
    // False when the receiver is gone (the row is dropped).
    bool send(std::vector<std::int32_t> row) {
        std::unique_lock lock(mutex_);
        // Holds the decoder back once 16 rows are waiting, which bounds memory when prediction or
        // storing is the slower side.
        space_.wait(lock, [&] { return rows_.size() < kOrfChannelRows || receiver_gone_; });
        if (receiver_gone_) return false;
        rows_.push_back(std::move(row));
        ready_.notify_one();
        return true;
    }
    // False once the sender is done and every row has been taken.
    bool receive(std::vector<std::int32_t>& row) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !rows_.empty() || sender_done_; });
        // Emptiness decides, not the sender's flag, so rows queued before the sender finished are
        // still handed out.
        if (rows_.empty()) return false;
        row = std::move(rows_.front());
        rows_.pop_front();
        space_.notify_one();
        return true;
    }
    void close_sender() {
        const std::lock_guard lock(mutex_);
        // Set under the lock, so a receiver between testing its condition and going to sleep
        // cannot miss the wake-up.
        sender_done_ = true;
        ready_.notify_all();
    }
    // May be called more than once: read_orf_streams closes the channel itself and its Join guard
    // does so again. Waiting rows are dropped, and a blocked send returns false.
    void close_receiver() {
        const std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        rows_.clear();
        space_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable space_;
    std::condition_variable ready_;
    std::deque<std::vector<std::int32_t>> rows_;
    // Both flags go from false to true once and are read and written under mutex_.
    bool sender_done_ = false;
    bool receiver_gone_ = false;
};

// The reader thread's body: rows decoded in order and sent, the cancel flag read before each.
std::expected<void, RawdecError> send_orf_rows(RowChannel& channel,
                                               std::span<const std::uint8_t> coded,
                                               std::uint64_t rows, CancelFlag cancel,
                                               std::uint64_t width, OrfRowDecoder decode) {
    OrfBitReader reader{coded};
    const std::uint64_t available = coded.size() * std::uint64_t{8};
    for (std::uint64_t y = 0; y < rows; ++y) {
        if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
        // A new vector for each row, because send takes ownership and the receiver may still be
        // using earlier ones.
        std::vector<std::int32_t> row(width, 0);
        decode(reader, row);
        // Tested once a row, after decoding. The row that ran past the end is not sent, but rows
        // before it may already have reached the store.
        if (reader.bits_consumed() > available) return fail_damaged(kOrfStreamEndsEarly);
        // A closed channel means the calling thread has stopped taking rows for its own reason, so
        // this side reports no error.
        if (!channel.send(std::move(row))) return {};
    }
    return {};
}

std::uint16_t predict(std::uint16_t w, std::uint16_t n, std::uint16_t nw) {
    const int wi = w;
    const int ni = n;
    const int nwi = nw;
    // True when the north-west value lies strictly between the other two, which suggests a steady
    // slope. With w = 100, nw = 110, n = 130 both steps are at most 32 and the mean 115 is used;
    // with n = 200 the slope is continued to 100 + 200 - 110 = 190. That sum lies between w and n,
    // so it fits 16 bits.
    if ((w < nw && nw < n) || (n < nw && nw < w)) {
        if (std::abs(wi - nwi) <= 32 && std::abs(ni - nwi) <= 32) {
            return static_cast<std::uint16_t>((wi + ni) >> 1);
        }
        return static_cast<std::uint16_t>(wi + ni - nwi);
    }
    // Picks the neighbour across which less changes. With w = 100, n = 90, nw = 80 the column step
    // of 20 exceeds the row step of 10, so the value to the west wins; a tie goes to n.
    return std::abs(wi - nwi) > std::abs(ni - nwi) ? w : n;
}

// Row y from its differences: rows 0 and 1 from the west alone, later rows with the predictor
// over `up`, the last row of the same parity. Sums kept to 16 bits.
void predict_row(std::uint64_t y, std::span<const std::int32_t> v,
                 std::span<const std::uint16_t> up, std::span<std::uint16_t> cur) {
    const std::uint64_t w = cur.size();
    // Unsigned arithmetic makes the wrap well defined: 5 with a difference of -10 gives 65531.
    const auto add = [](std::uint32_t a, std::int32_t d) {
        return static_cast<std::uint16_t>(a + static_cast<std::uint32_t>(d));
    };
    if (y < 2) {
        // Neighbours are two columns apart, which keeps to one colour of a 2 x 2 pattern. The
        // first two columns have none to the west and start from 0.
        for (std::uint64_t x = 0; x < w; ++x) cur[x] = add(x < 2 ? 0 : cur[x - 2], v[x]);
        return;
    }
    // The first two columns have no west value, so the row two above predicts them alone.
    for (std::uint64_t x = 0; x < std::min<std::uint64_t>(w, 2); ++x) cur[x] = add(up[x], v[x]);
    for (std::uint64_t x = 2; x < w; ++x) {
        cur[x] = add(predict(cur[x - 2], up[x], up[x - 2]), v[x]);
    }
}

// Exact for even widths. choose_layout asks for an even width before interlaced rows and a
// multiple of 8 before swapped words.
std::uint64_t row_bytes_12(std::uint64_t width) {
    return width * 3 / 2;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Bit reader and row decoder
// ---------------------------------------------------------------------------------------------

std::uint32_t OrfBitReader::read(std::uint32_t n) {
    // A shift by 64 is undefined, so an empty read returns before it.
    if (n == 0) return 0;
    refill(*this);
    const auto v = static_cast<std::uint32_t>(cache >> (64 - n));
    cache <<= n;
    valid -= n;
    return v;
}

std::uint32_t OrfBitReader::zeros_before_one() {
    refill(*this);
    const auto top = static_cast<std::uint32_t>(cache >> 52);  // the next 12 bits
    // The 12 bits sit in a 32-bit word with 20 zeros above them: 0x100 has 23 leading zeros, so
    // the run is 3.
    const std::uint32_t zeros =
        top == 0 ? 12 : static_cast<std::uint32_t>(std::countl_zero(top)) - 20;
    // The one bit that ends the run is consumed with it. A full run of 12 has no such bit, and
    // what follows is left unread.
    const std::uint32_t used = zeros == 12 ? 12 : zeros + 1;
    cache <<= used;
    valid -= used;
    return zeros;
}

// Turns one row of codes into signed differences; predict_row makes samples of them later. A code
// is a sign bit, two low bits, a run of zeros for the high part, then the remaining magnitude
// bits. Code lengths adapt to the earlier samples of the same column parity, so samples have to be
// decoded strictly in order.
void decode_orf_row(OrfBitReader& reader, std::span<std::int32_t> row) {
    // A sample takes at most 31 bits (three head bits, twelve zeros, then sixteen bits of high and
    // low magnitude), and one refill leaves at least 57 valid: one refill a sample, with the
    // reader's state and both carries held in locals so they stay in registers.
    OrfBitReader r = reader;
    const auto sample = [&r](OrfCarry& c) {
        const int i = c.calm < 3 ? 2 : 0;
        // The smallest count from 2 + i on that leaves no bit of the last magnitude above
        // count + i.
        const int width = static_cast<int>(std::bit_width(c.magnitude & 0xFFFFu));
        // After a magnitude of 100 (7 bits) with calm at 0, i is 2 and max(4, 5) gives 5 low bits.
        // After a magnitude of 10 (4 bits) with calm at 5, i is 0 and max(2, 4) gives 4.
        const auto nbits = static_cast<std::uint32_t>(std::max(2 + i, width - i));
        refill(r);
        std::uint64_t cache = r.cache;
        std::uint32_t used = 0;
        const auto take = [&cache, &used](std::uint32_t n) {
            const auto v = n == 0 ? 0u : static_cast<std::uint32_t>(cache >> (64 - n));
            cache = n == 0 ? cache : cache << n;
            used += n;
            return v;
        };
        const std::uint32_t head = take(3);
        const bool negative = (head & 4u) != 0;
        const std::uint32_t low = head & 3u;
        // Bits past the valid ones are zero, so the count of leading zeros, capped at twelve, is
        // the run before the next one bit.
        std::uint32_t high = std::min<std::uint32_t>(std::countl_zero(cache), 12);
        take(high == 12 ? 12 : high + 1);
        // Twelve zeros are an escape: the high part follows as plain bits, and the last one read
        // is dropped. With nbits = 5, 11 bits are taken and 10 kept. Otherwise the run length is
        // the high part: a run of 3 with low bits 7 gives (3 << 5) | 7 = 103.
        if (high == 12) high = nbits == 16 ? 0 : take(16 - nbits) >> 1;
        const std::uint32_t magnitude = (high << nbits) | take(nbits);
        r.cache = cache;
        r.valid -= used;
        // A set sign inverts the magnitude, so 0 becomes -1 and 103 becomes -104; zero therefore
        // has a single code. The sums use unsigned types so that damaged data wraps without
        // undefined behaviour.
        const std::uint32_t diff =
            (negative ? ~magnitude : magnitude) + static_cast<std::uint32_t>(c.running);
        // The cast comes before the shift, which keeps the sign. A difference of 64 with a running
        // value of 0 leaves 192 >> 5 = 6.
        c.running =
            static_cast<std::int32_t>(diff * 3 + static_cast<std::uint32_t>(c.running)) >> 5;
        c.calm = static_cast<std::int32_t>(magnitude) >= 17 ? 0 : c.calm + 1;
        c.magnitude = magnitude;
        // The two low bits bypass the adaptive part and go in underneath: diff 10 with low 3 gives
        // 43, diff -1 with low 1 gives -3.
        return static_cast<std::int32_t>((diff << 2) + low);
    };
    // Both carries start at zero for every row, so the reader's position is the one thing passed
    // from row to row.
    OrfCarry even;
    OrfCarry odd;
    const std::size_t n = row.size();
    std::size_t x = 0;
    for (; x + 1 < n; x += 2) {
        row[x] = sample(even);
        row[x + 1] = sample(odd);
    }
    // An odd width ends on an even column, so the last sample belongs to the even carry.
    if (x < n) row[x] = sample(even);
    // Writes the position back; without it the next row would decode this row's bits again.
    reader = r;
}

// ---------------------------------------------------------------------------------------------
// The stream on two threads
// ---------------------------------------------------------------------------------------------

std::expected<void, RawdecError> unpack_orf_stream(std::span<const std::uint8_t> strip,
                                                   std::uint64_t data_offset, std::uint64_t width,
                                                   std::uint64_t rows, CancelFlag cancel,
                                                   const OrfRowStore& store) {
    // An offset at or past the strip's end gives an empty stream, which read_orf_streams refuses
    // for a non-zero width.
    const auto coded =
        data_offset < strip.size() ? strip.subspan(data_offset) : std::span<const std::uint8_t>{};
    return read_orf_streams(coded, rows, cancel, width, store);
}

// Splits the work by its two dependencies. The reader thread parses bits, where a code's start
// depends on the code before it; the calling thread predicts, where a row depends on the one two
// above. Rows pass between them in order, and the store is called from the calling thread with
// ascending y.
std::expected<void, RawdecError> read_orf_streams(std::span<const std::uint8_t> coded,
                                                  std::uint64_t rows, CancelFlag cancel,
                                                  std::uint64_t width, const OrfRowStore& store,
                                                  OrfRowDecoder decode) {
    if (rows == 0) return {};
    // A row wider than the data could ever code fails after the first row whatever its bits,
    // so it is refused before any buffer of its width is made.
    if (width > coded.size() * std::uint64_t{8} / kOrfMinBitsPerSample) {
        // Cancellation is looked at first, as the reader thread would do before its first row, so
        // a cancelled call reports the same error on this path.
        if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
        return fail_damaged(kOrfStreamEndsEarly);
    }
    // Three rows suffice: the one being written and the last finished one of each parity. They are
    // allocated before the thread starts, so a failed allocation has nothing to join.
    std::array<engine::OwnedArray<std::uint16_t>, 3> buffers;
    for (auto& b : buffers) {
        auto made = engine::alloc_filled<std::uint16_t>(width, 0, kOrfRowsLabel);
        if (!made) return std::unexpected(RawdecError::from_memory(made.error()));
        b = std::move(*made);
    }

    // The thread refers to the channel and the result, so both are declared before the Join guard,
    // which is destroyed first and ends the thread while they still exist.
    RowChannel channel;
    std::expected<void, RawdecError> reader_result;
    std::thread reader;
    try {
        reader = std::thread([&] {
            try {
                reader_result = send_orf_rows(channel, coded, rows, cancel, width, decode);
            } catch (...) {
                // An exception leaving a thread's function would terminate the program, so it
                // becomes an error result.
                reader_result = std::unexpected(RawdecError::damaged(kOrfReaderFailed));
            }
            // Reached after success, error and exception alike; the receiving loop below would
            // otherwise wait forever.
            channel.close_sender();
        });
    } catch (const std::system_error&) {
        return fail_damaged(kOrfReaderNotStarted);
    }
    // Closing the receiving end first wakes a reader waiting on a full channel, so the join
    // ends on every way out, an exception from the row store included.
    struct Join {
        RowChannel& channel;
        std::thread& thread;
        ~Join() {
            channel.close_receiver();
            if (thread.joinable()) thread.join();
        }
    } join{channel, reader};

    std::uint16_t* cur = buffers[0].data();
    std::array<std::uint16_t*, 2> last = {buffers[1].data(), buffers[2].data()};
    std::vector<std::int32_t> message;
    for (std::uint64_t y = 0; channel.receive(message); ++y) {
        predict_row(y, message, std::span(last[y & 1], width), std::span(cur, width));
        store(y, std::span<const std::uint16_t>(cur, width));
        // The finished row becomes the last of its parity, and the buffer it replaces is reused
        // for the next row. The span given to the store is therefore good for that call alone,
        // since its memory is overwritten later.
        std::swap(cur, last[y & 1]);
    }
    channel.close_receiver();
    // The result is written by the reader thread, so it may be read only after the join.
    reader.join();
    return reader_result;
}

// ---------------------------------------------------------------------------------------------
// Packed layouts
// ---------------------------------------------------------------------------------------------

void unpack_orf_block10(std::span<const std::uint8_t, 16> block, std::span<std::uint16_t, 10> out) {
    const std::uint64_t lo = load_le64(block.data());
    const std::uint64_t hi = load_le64(block.data() + 8);
    for (std::uint32_t j = 0; j < 5; ++j) {
        out[j] = static_cast<std::uint16_t>((lo >> (12 * j)) & 0xFFF);
    }
    // The sixth sample straddles the two words: its low 4 bits are the top of lo and its high 8
    // bits the bottom of hi.
    out[5] = static_cast<std::uint16_t>(((lo >> 60) | (hi << 4)) & 0xFFF);
    for (std::uint32_t j = 6; j < 10; ++j) {
        // Bit positions continue from the first word: sample 6 starts at bit 72, which is bit 8 of
        // hi, and sample 9 ends at bit 55. The top byte is not used.
        out[j] = static_cast<std::uint16_t>((hi >> (12 * j - 64)) & 0xFFF);
    }
}

std::expected<void, RawdecError> unpack_orf_blocks10(std::span<const std::uint8_t> strip,
                                                     std::uint64_t width, std::uint64_t rows,
                                                     const OrfRowStore& store) {
    const std::uint64_t blocks = width / 10;
    const std::uint64_t row_bytes = blocks * 16;
    // Dividing the strip's size avoids a product that might overflow, and the zero test keeps a
    // width below 10 from dividing by zero. A width of 4000 has 400 blocks, or 6400 bytes a row.
    if (rows != 0 && row_bytes != 0 && strip.size() / row_bytes < rows) {
        return fail_damaged(kOrfSamplesEndEarly);
    }
    engine::parallel_rows(rows, [&](std::uint64_t begin, std::uint64_t end) {
        // Each range of rows has its own buffer. Unlike the stream, rows may reach the store from
        // several threads and out of order, so the store has to cope with that.
        std::vector<std::uint16_t> row(width, 0);
        for (std::uint64_t y = begin; y < end; ++y) {
            const std::uint8_t* in = strip.data() + y * row_bytes;
            for (std::uint64_t k = 0; k < blocks; ++k) {
                unpack_orf_block10(std::span<const std::uint8_t, 16>(in + 16 * k, 16),
                                   std::span<std::uint16_t, 10>(row.data() + 10 * k, 10));
            }
            store(y, row);
        }
    });
    return {};
}

std::expected<void, RawdecError> unpack_orf_swapped(std::span<const std::uint8_t> strip,
                                                    std::uint64_t width, std::uint64_t rows,
                                                    const OrfRowStore& store) {
    const std::uint64_t row_bytes = row_bytes_12(width);
    if (rows != 0 && row_bytes != 0 && strip.size() / row_bytes < rows) {
        return fail_damaged(kOrfSamplesEndEarly);
    }
    engine::parallel_rows(rows, [&](std::uint64_t begin, std::uint64_t end) {
        std::vector<std::uint16_t> row(width, 0);
        std::vector<std::uint8_t> swapped(row_bytes);
        for (std::uint64_t y = begin; y < end; ++y) {
            const std::uint8_t* in = strip.data() + y * row_bytes;
            std::uint64_t i = 0;
            // Reverses the bytes of each 32-bit word into a scratch row, because the strip itself
            // is read-only; the result then unpacks like an interlaced row.
            for (; i + 4 <= row_bytes; i += 4) {
                swapped[i] = in[i + 3];
                swapped[i + 1] = in[i + 2];
                swapped[i + 2] = in[i + 1];
                swapped[i + 3] = in[i];
            }
            // Bytes after the last whole word keep their order; rows whose width is a multiple of
            // 8 have none.
            for (; i < row_bytes; ++i) swapped[i] = in[i];
            unpack_packed_samples(swapped, 12, false, row);
            store(y, row);
        }
    });
    return {};
}

// Even rows are stored first, then odd rows, which begin on a fresh strip. With height 10 and 3
// rows a strip, the 5 even rows take 2 strips, so row 4 is in slot 2 and row 3 in slot 6 + 1 = 7.
// rows_per_strip must not be zero.
std::uint64_t orf_interlaced_slot(std::uint64_t y, std::uint64_t height,
                                  std::uint64_t rows_per_strip) {
    // Written as a difference so that an odd height counts the extra row as even.
    const std::uint64_t even_rows = height - height / 2;
    const std::uint64_t strips = even_rows / rows_per_strip + (even_rows % rows_per_strip != 0);
    return y % 2 == 0 ? y / 2 : strips * rows_per_strip + y / 2;
}

std::expected<void, RawdecError> unpack_orf_interlaced(std::span<const std::uint8_t> file,
                                                       std::span<const RawPiece> pieces,
                                                       std::uint64_t width, std::uint64_t height,
                                                       std::uint64_t rows,
                                                       std::uint64_t rows_per_strip,
                                                       const OrfRowStore& store) {
    // orf_interlaced_slot and the strip arithmetic below divide by this value.
    if (rows_per_strip == 0) throw DevelopStop{};
    const std::uint64_t row_bytes = row_bytes_12(width);
    // Ranges run side by side and cannot return an error directly, so they share this slot, which
    // records the failing row with its error.
    FirstErrorSlot slot;
    engine::parallel_rows(rows, [&](std::uint64_t begin, std::uint64_t end) {
        std::vector<std::uint16_t> row(width, 0);
        for (std::uint64_t y = begin; y < end && !slot.should_skip(y); ++y) {
            const std::uint64_t d = orf_interlaced_slot(y, height, rows_per_strip);
            const std::uint64_t s = d / rows_per_strip;
            const std::uint64_t t = d % rows_per_strip;
            std::uint64_t start = 0;
            std::uint64_t stop = 0;
            // The order matters: the strip index is tested before pieces[s] is read, and each sum
            // is checked for overflow before the next one uses it. The row has to lie inside the
            // file; the piece's own length is not consulted.
            if (s >= pieces.size() || __builtin_mul_overflow(t, row_bytes, &start) ||
                __builtin_add_overflow(start, pieces[s].offset, &start) ||
                __builtin_add_overflow(start, row_bytes, &stop) || stop > file.size()) {
                keep_first_error(slot, y, fail_damaged(kOrfRowsPastEnd));
                return;
            }
            unpack_packed_samples(file.subspan(start, row_bytes), 12, false, row);
            store(y, row);
        }
    });
    if (auto error = slot.take()) return std::unexpected(std::move(*error));
    return {};
}

// ---------------------------------------------------------------------------------------------
// Helpers of the readers
// ---------------------------------------------------------------------------------------------

std::vector<std::uint8_t> reverse_word_bytes(std::span<const std::uint8_t> row) {
    std::vector<std::uint8_t> out(row.begin(), row.end());
    // Bytes beyond the last group of four stay as they are, as in unpack_orf_swapped.
    for (std::size_t i = 0; i + 4 <= out.size(); i += 4) {
        std::reverse(out.begin() + static_cast<std::ptrdiff_t>(i),
                     out.begin() + static_cast<std::ptrdiff_t>(i + 4));
    }
    return out;
}

// The values come as red, green on red rows, green on blue rows, blue. With pattern 1 0 2 1 and
// values 10, 20, 30, 40 the result for positions 0 to 3 is 20, 10, 40, 30. Positions from 4 on are
// left out, so the result can be shorter than end - first.
std::vector<std::uint64_t> orf_values_by_cfa_position(const std::array<std::uint8_t, 4>& pattern,
                                                      const std::array<std::uint64_t, 4>& values,
                                                      std::uint64_t first, std::uint64_t end) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t k = first; k < end && k < 4; ++k) {
        const std::uint8_t c = pattern[k];
        const std::uint64_t row = 2 * (k / 2);
        // Green alone is ambiguous, so the other cell of its row decides which green it is.
        const bool red_row = pattern[row] == 0 || pattern[row + 1] == 0;
        out.push_back(c == 0 ? values[0] : c == 2 ? values[3] : red_row ? values[1] : values[2]);
    }
    return out;
}

std::vector<std::uint16_t> shifted_range_table(std::uint16_t first, std::uint16_t last,
                                               std::uint32_t shift) {
    std::vector<std::uint16_t> out;
    if (first > last) return out;
    out.reserve(std::size_t{last} - first + 1);
    // The counter is 32 bits wide: a 16-bit one would wrap after 65535 and the loop would not end.
    for (std::uint32_t i = first; i <= last; ++i) {
        // A large shift gives 0 explicitly, since shifting a 32-bit value by 32 or more is
        // undefined.
        out.push_back(static_cast<std::uint16_t>(shift >= 16 ? 0 : i >> shift));
    }
    return out;
}

// Tabulates a curve of straight segments whose slope doubles at each knot: 1, 2, 4, 8, then 16.
// The knots have to ascend from at most 2 * a, because their differences are unsigned.
std::vector<std::uint16_t> knee_curve_table(const std::array<std::uint32_t, 6>& knots,
                                            std::uint64_t a, std::uint64_t b) {
    std::vector<std::uint16_t> out;
    for (std::uint64_t n = a; n < b; ++n) {
        // Entry n holds the curve's value at 2n, so the table covers twice its index range.
        const auto j = static_cast<std::uint32_t>(2 * n);
        std::uint32_t e = 0;
        while (e < 4 && knots[e + 1] < j) ++e;
        std::uint32_t value = 0;
        // Whole segments below j come first, then the part of its own segment. With knots 0, 100,
        // 200, 300 and so on, n = 125 gives j = 250 and e = 2: 100 + 200 + (50 << 2) = 500. A j
        // equal to a knot stays in the lower segment.
        for (std::uint32_t s = 0; s < e; ++s) value += (knots[s + 1] - knots[s]) << s;
        value += (j - knots[e]) << e;
        out.push_back(static_cast<std::uint16_t>(std::min<std::uint32_t>(value, 65535)));
    }
    return out;
}

}  // namespace tervix::rawdec
