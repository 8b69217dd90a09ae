/*
 * Builds the command line in two layers: windows_quote_arg for the program's argument parsing,
 * then cmd_escape for the interpreter that reads the line first. Quoting must come first, so that
 * the added quotes get carets too: a b becomes "a b", then ^"a b^".
 */
#include "harness/windows_cmdline.h"

namespace orv {

std::string windows_quote_arg(std::string_view arg) {
  const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // The run of backslashes is already written; adding as many again plus one turns \" into
      // \\\".
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  if (quote) {
    // Doubled so that a trailing backslash does not escape the closing quote.
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string cmd_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
      case '|':
      case '<':
      case '>':
      case '^':
      case '%':
      case '!':
      case '(':
      case ')':
      case '"':
        out += '^';
        break;
      default:
        break;
    }
    out += c;
  }
  return out;
}

std::string windows_command_line(const std::vector<std::string>& args) {
  std::string line = "cmd /C claude";
  for (const auto& arg : args) {
    line += ' ';
    line += cmd_escape(windows_quote_arg(arg));
  }
  return line;
}

}  // namespace orv
