// The small picture on a File node's card: the file's 1024-pixel preview (the one every other use
// of the file's preview shares through the session's preview cache, keyed by path, modification
// time and input colour) fitted to 200 pixels on its longer side and answered as a JPEG data URL.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/task.h"

namespace tervix::app {

inline constexpr std::uint64_t kFileThumbPreviewEdge = 1024;
inline constexpr std::uint64_t kFileThumbEdge = 200;
inline constexpr std::uint8_t kFileThumbQuality = 55;
inline constexpr std::string_view kJpegDataUrlPrefix = "data:image/jpeg;base64,";

// The data URL of the file's thumbnail, or the decoder's, the encoder's or the session's text.
std::expected<std::string, std::string> file_thumb_blocking(const AppHooks& app,
                                                            const std::string& path);

using FileThumbArgs = ArgList<Arg<"path", &command_arg_path>>;
CommandTask task_file_thumb(CallMessage message);

}  // namespace tervix::app
