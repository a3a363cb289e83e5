#include "app/lib/readers/value_read.h"

#include <string_view>
#include <utility>

namespace tervix::app {

json::JsonError fewer_elements_error(json::JsonError error) {
    constexpr std::string_view kHead = "invalid length ";
    constexpr std::string_view kSequence = " in sequence";
    std::string& message = error.message;
    const std::size_t expected = message.find(", expected ");
    if (message.starts_with(kHead) && message.ends_with(kSequence) &&
        expected != std::string::npos) {
        message = message.substr(0, expected) + ", expected fewer elements in array";
    }
    return error;
}

json::JsonError value_read_error(json::JsonError error) {
    error = fewer_elements_error(std::move(error));
    error.line = 0;
    error.column = 0;
    return error;
}

}  // namespace tervix::app
