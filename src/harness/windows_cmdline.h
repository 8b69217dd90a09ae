// The command line with which the Windows build starts the CLI through the
// command interpreter: `cmd /C claude <args>`. Pure text work, so it is tested
// on every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv {

// The ordinary Windows quoting of one argument (the inverse of
// CommandLineToArgvW): an empty argument or one holding a space or tab goes in
// double quotes; embedded quotes, and the backslashes before them, are escaped.
std::string windows_quote_arg(std::string_view arg);

// Puts a caret before every character the command interpreter treats
// specially (& | < > ^ % ! ( ) and the double quote), so it reads none of them.
std::string cmd_escape(std::string_view text);

// The whole command line: "cmd /C claude", then each argument quoted and
// escaped, separated by single spaces.
std::string windows_command_line(const std::vector<std::string>& args);

}  // namespace orv
