// The command line with which the Windows build starts the CLI through the
// command interpreter, and the search that names the CLI's file. Pure text
// work (the search asks a callback about files), so it is tested on every
// platform.
//
// The CLI is named by the full path found through Path, never by its bare
// name: cmd looks for a bare name in its working folder before Path, and the
// vault chat runs in the vault root, where the agent writes files.
//
// What the line must survive depends on the file found. cmd parses the line
// once; a batch file (npm installs the CLI as `claude.cmd`) gets its
// arguments as text that cmd parses a second time where the batch file uses
// them (`%*`). So an argument for a batch file goes in double quotes, where
// neither pass reads & | < > ^ ( ), and an argument a batch file cannot carry
// unchanged is refused rather than escaped on a guess: a percent sign (cmd
// expands %NAME% inside quotes too, and has no escape for it that holds in
// both passes), an exclamation mark (a batch file that turns on delayed
// expansion reads !NAME! inside quotes too), a double quote (it would end the
// quotes and expose the rest to the second pass) and line breaks.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orv {

// The ordinary Windows quoting of one argument (the inverse of
// CommandLineToArgvW): an empty argument or one holding a space or tab goes in
// double quotes; embedded quotes, and the backslashes before them, are escaped.
std::string windows_quote_arg(std::string_view arg);

// Puts a caret before every character the command interpreter treats
// specially (& | < > ^ % ! ( ) and the double quote), so it reads none of them.
std::string cmd_escape(std::string_view text);

// What cmd runs: a program, which parses its own command line once, or a
// batch file, whose arguments cmd parses a second time.
enum class CmdTarget { Executable, Batch };

// Batch for a file name ending in ".bat" or ".cmd" in any letter case;
// Executable for anything else.
CmdTarget cmd_target_of(std::string_view file);

// Whether a Windows path names its place by itself: a drive and its root
// ("C:\x", "C:/x") or a UNC path ("\\server\share", "\\?\C:\x"). A path
// relative to the current folder ("x", ".\x"), to the current drive's root
// ("\x") or to a drive's current folder ("C:x") is not.
bool is_full_windows_path(std::string_view path);

// Whether a file exists at a path (UTF-8), as the search asks it.
using FileExists = std::function<bool(const std::string& path)>;

// Whether a regular file is at the path, through the file seam.
bool regular_file_exists(const std::string& path);

// The file a command named `name` runs, looked for as cmd looks for it except
// that the current folder is never searched: in each folder of path_value in
// turn (entries separated by ";", quotes around an entry or a part of it
// dropped), the name itself when it ends in one of the extensions of pathext
// (";"-separated, any letter case; ".COM;.EXE;.BAT;.CMD" when empty), else
// the name with each of those extensions in turn. An entry that is empty or
// not a full path is skipped, since cmd would read it as the current folder
// or a folder under it. Nothing when no folder holds the file, or when the
// name is empty or holds a folder separator or a drive colon.
std::optional<std::string> find_on_windows_path(std::string_view name, std::string_view path_value,
                                                std::string_view pathext,
                                                const FileExists& exists = regular_file_exists);

// The whole command line that makes cmd run `program` (a full path, a file
// cmd_target_of classifies as target) with args, each reaching the program
// unchanged:
//   cmd /V:OFF /S /C ""<program>" <arg> <arg>..."
// With /S cmd drops the outermost quotes and keeps everything between them as
// it stands; /V:OFF keeps "!" literal whatever the registry sets for delayed
// expansion. For an Executable each argument gets the ordinary quoting, then
// cmd_escape; for a Batch each goes in double quotes (backslashes before the
// closing one doubled). The error, when an argument or the program cannot be
// passed so, says which and why. The launcher gives this line to
// CreateProcessW with the system's own cmd.exe by its full path as the
// program, so that no cmd.exe of a working folder runs either.
Result<std::string> windows_command_line(std::string_view program, CmdTarget target,
                                         const std::vector<std::string>& args);

// The command line that runs the CLI `name` with args: the file found through
// path_value and pathext (find_on_windows_path), classified by its extension.
// The error says that no folder of Path holds it, or why an argument cannot
// be passed.
Result<std::string> cli_command_line(std::string_view name, const std::vector<std::string>& args,
                                     std::string_view path_value, std::string_view pathext,
                                     const FileExists& exists = regular_file_exists);

}  // namespace orv
