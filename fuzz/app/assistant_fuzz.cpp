// What the assistant reads from outside: the address the user typed and the model server's chat
// answer. The first byte picks the reader (and the answer's status); the rest is the text. A
// typed address that reads names a host that is never empty and a port from 1 to 65535; a chat
// reply that reads holds no reasoning block and no surrounding white space. Every text is also
// read as a processor list, whose fingerprint parts are at most the name and the count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/assistant/address.h"
#include "app/assistant/client.h"
#include "app/assistant/machine.h"
#include "base/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix;
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto parts = app::processor_fingerprint_parts(text);
    if (parts.size() > 2) std::abort();
    for (const std::string& part : parts) {
        if (!part.starts_with("PROCESSOR_IDENTIFIER:") && !part.starts_with("NUMBER_OF_PROCESSORS:"))
            std::abort();
    }
    if (data[0] & 1) {
        if (auto server = app::assistant_check_address(text)) {
            if (server->host.empty() || server->port == 0) std::abort();
            if (app::server_authority_text(*server).empty()) std::abort();
        }
        return 0;
    }
    const long status = (data[0] & 2) ? 400 : 200;
    if (auto reply = app::chat_answer_text(status, text)) {
        if (status >= 400 || reply->empty() || reply->find("<think>") != std::string::npos) {
            std::abort();
        }
        if (base::trim_white_space(*reply) != *reply) std::abort();
    }
    return 0;
}
