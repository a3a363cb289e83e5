// The console window's script files: reading and writing them (regular files of at most 16 MiB,
// written atomically) and the two dialogs that choose their paths.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"

namespace tervix::app {

inline constexpr std::size_t kMaxScriptBytes = 16u << 20;

// The whole file as text; "could not read {path}: {reason}" (also for a file that is not a
// regular file, is larger than the limit or is not UTF-8).
std::expected<std::string, std::string> read_script_file(const std::string& path);
// Replaces the file's content with `text` through a synced temporary sibling; the folder must
// exist. "could not write {path}: {reason}" (also for a name held by something other than a
// regular file, or a text over the limit).
std::expected<void, std::string> write_script_file(const std::string& path,
                                                   const std::string& text);

// The path chosen in the open (`save` false) or save dialog for scripts ("Tervix scripts":
// tervix, py; the save dialog proposes "script.tervix"); none when the dialog was closed.
std::expected<std::optional<std::string>, std::string> pick_script_file(const AppHooks& app,
                                                                        const std::string& window,
                                                                        bool save);

using ReadScriptArgs = ArgList<Arg<"path", &command_arg_path>>;
CommandTask task_read_script(CallMessage message);
using WriteScriptArgs = ArgList<Arg<"path", &command_arg_path>, Arg<"text", &command_arg_string>>;
CommandTask task_write_script(CallMessage message);
CommandTask task_pick_script(CallMessage message);
CommandTask task_pick_script_save(CallMessage message);

// py_exec, py_run_file and py_reset (py_commands.cpp).
using PyExecArgs = ArgList<Arg<"code", &command_arg_string>>;
CommandTask task_py_exec(CallMessage message);
using PyRunFileArgs = ArgList<Arg<"path", &command_arg_path>>;
CommandTask task_py_run_file(CallMessage message);
CommandTask task_py_reset(CallMessage message);

}  // namespace tervix::app
