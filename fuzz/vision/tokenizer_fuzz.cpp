// Fuzzes the tokenizer file reader, and with the tokenizers it accepts the encoder and decoder on
// text taken from the same input: any refusal is fine; a crash or a sanitizer report is a bug.
// The seeds include a tokenizer file that loads, so that the encoder is reached.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vision/bpe_tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto tokenizer = tervix::vision::load_bpe_tokenizer(text);
    if (!tokenizer) return 0;
    // Prompts are short: the merge loop is quadratic in the length of one piece.
    constexpr std::size_t kPromptBytes = 2048;
    const std::string_view prompt =
        text.substr(text.size() > kPromptBytes ? text.size() - kPromptBytes : 0);
    const auto ids = tervix::vision::encode_with_specials(*tokenizer, prompt);
    (void)tervix::vision::decode_ids(*tokenizer, ids);
    return 0;
}
