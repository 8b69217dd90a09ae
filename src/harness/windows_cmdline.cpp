/*
 * Finds a command's file among the folders of a Path value and builds the cmd line that starts it.
 * cli_command_line ties the two halves together: the search gives a full path, the path's
 * extension decides between Executable and Batch, and that choice selects which characters are
 * refused and how each argument is quoted. Nothing is kept between calls, and files are looked at
 * only through the exists callback. A failure comes back as an error text that names the program
 * or argument concerned, never as a partly built line.
 */
#include "harness/windows_cmdline.h"

#include <algorithm>
#include <system_error>

#include "core/files.h"
#include "core/text.h"

namespace orv {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The pieces of a ";"-separated list. Quotes group a part that may hold ";"
// and are dropped; empty pieces are kept, for the caller to judge.
std::vector<std::string> split_list(std::string_view list) {
  // Starts with one empty piece, so an empty list gives one empty entry rather than none. With
  // quotes, "C:\a;b";D:\x gives two pieces, C:\a;b and D:\x.
  std::vector<std::string> out(1);
  bool quoted = false;
  for (const char c : list) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

bool ends_with_any_case(std::string_view text, std::string_view end) {
  return text.size() >= end.size() &&
         text::to_lower_ascii(text.substr(text.size() - end.size())) == text::to_lower_ascii(end);
}

// Why cmd cannot carry a character of an argument to the target unchanged;
// nothing when it can carry them all.
std::optional<std::string_view> uncarried(std::string_view arg, CmdTarget target) {
  // The first offending character decides the reason. NUL and line breaks are refused for both
  // targets; percent, exclamation mark and double quote only for Batch, since an Executable's
  // argument goes through cmd_escape, which puts a caret before them.
  for (const char c : arg) {
    switch (c) {
      case '\0':
        return "a command line cannot hold a NUL character";
      case '\n':
      case '\r':
        return "the command interpreter ends a command at a line break";
      case '%':
        if (target == CmdTarget::Batch) return "a batch file reads a percent sign as the start of a variable";
        break;
      case '!':
        if (target == CmdTarget::Batch) {
          return "a batch file with delayed expansion reads an exclamation mark as the start of a variable";
        }
        break;
      case '"':
        if (target == CmdTarget::Batch) return "a double quote would open the argument to a batch file's own parsing";
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

Error refused(std::string_view what, std::string_view text, std::string_view why) {
  return Error{"the " + std::string(what) + " \"" + text::excerpt(text, 120) +
               "\" cannot be passed to the command interpreter unchanged: " + std::string(why)};
}

// An argument for a batch file: always in double quotes, so that neither of
// cmd's passes reads what it holds; backslashes before the closing quote are
// doubled so that the program reading %* does not take it as escaped.
std::string batch_quote_arg(std::string_view arg) {
  std::string out = "\"";
  out += arg;
  const size_t last = arg.find_last_not_of('\\');
  out.append(last == std::string_view::npos ? arg.size() : arg.size() - last - 1, '\\');
  out += '"';
  return out;
}

}  // namespace

std::string windows_quote_arg(std::string_view arg) {
  const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // The run of n backslashes is already in out, so adding n + 1 makes 2n + 1 before the quote:
      // the reader takes n backslashes and a literal quote. For a\"b one is there and two are
      // added, giving a\\\"b. Backslashes before any other character stay single.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  if (quote) {
    // Only a closing quote added here makes trailing backslashes special, so an unquoted argument
    // keeps them as they are.
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

// The double quote gets a caret too, so cmd never enters its quoted state, in which the carets
// before the other characters would be passed on as text.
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

// Looks at the end of the text alone: C:\npm\claude.CMD is a Batch, and a name without an
// extension is an Executable.
CmdTarget cmd_target_of(std::string_view file) {
  return ends_with_any_case(file, ".bat") || ends_with_any_case(file, ".cmd") ? CmdTarget::Batch
                                                                              : CmdTarget::Executable;
}

bool is_full_windows_path(std::string_view path) {
  if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':' && is_separator(path[2])) return true;
  // "\\server\share" and the "\\?\" and "\\.\" forms: two separators, then a name.
  return path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]) && !is_separator(path[2]);
}

// An error while looking counts as no file, so the search goes on to its next candidate. A folder
// that bears the command's name does not match either.
bool regular_file_exists(const std::string& path) {
  std::error_code error;
  const auto info = files::info(files::path_from_utf8(path), files::Links::Follow, error);
  return info && info->kind == files::EntryKind::File;
}

std::optional<std::string> find_on_windows_path(std::string_view name, std::string_view path_value,
                                                std::string_view pathext, const FileExists& exists) {
  if (name.empty() || name.find_first_of("\\/:") != std::string_view::npos) return std::nullopt;
  std::vector<std::string> extensions = split_list(text::trim(pathext).empty() ? ".COM;.EXE;.BAT;.CMD" : pathext);
  // An empty extension, as a trailing ";" in pathext leaves, would match the end of every name,
  // and "claude" would then be looked for without any extension.
  std::erase_if(extensions, [](const std::string& extension) { return extension.empty(); });
  std::vector<std::string> names;
  if (std::any_of(extensions.begin(), extensions.end(),
                  [&](const std::string& extension) { return ends_with_any_case(name, extension); })) {
    // A name that already carries a listed extension is tried only as it stands: claude.cmd never
    // becomes claude.cmd.exe.
    names.emplace_back(name);
  } else {
    for (const auto& extension : extensions) names.push_back(std::string(name) + extension);
  }
  // Folder order outranks extension order: with the default list, a claude.cmd in the first folder
  // wins over a claude.exe in the second.
  for (const std::string& dir : split_list(path_value)) {
    if (!is_full_windows_path(dir)) continue;
    // dir.back() needs a non-empty entry, which the full-path check before it ensures.
    const std::string folder = is_separator(dir.back()) ? dir : dir + "\\";
    for (const std::string& file_name : names) {
      if (const std::string file = folder + file_name; exists(file)) return file;
    }
  }
  return std::nullopt;
}

Result<std::string> windows_command_line(std::string_view program, CmdTarget target,
                                         const std::vector<std::string>& args) {
  if (!is_full_windows_path(program)) {
    return Error{"the program \"" + text::excerpt(program, 120) +
                 "\" is not named by a full path, so the command interpreter would look for it in its "
                 "working folder"};
  }
  // The program goes in quotes, where cmd still expands %NAME%; Windows
  // allows no quote in a file name.
  if (program.find_first_of(std::string_view("%\"\r\n\0", 5)) != std::string_view::npos) {
    // The character set is given its length, 5, because it ends in a NUL that would otherwise end
    // the literal early and go unchecked.
    return refused("program", program, "its path holds a percent sign, a double quote or a control character");
  }
  // Opens two quotes: the outer one that /S drops, closed after the last argument, and the
  // program's own. For C:\npm\claude.cmd with -p and "a b" as arguments, the finished line is cmd
  // /V:OFF /S /C ""C:\npm\claude.cmd" "-p" "a b"".
  std::string line = "cmd /V:OFF /S /C \"\"";
  line += program;
  line += '"';
  for (const auto& arg : args) {
    if (const auto why = uncarried(arg, target)) return refused("argument", arg, *why);
    line += ' ';
    // For an Executable the order matters: the quoting is meant for the program and must be in
    // place before the carets that cmd removes, so a b becomes ^"a b^".
    line += target == CmdTarget::Batch ? batch_quote_arg(arg) : cmd_escape(windows_quote_arg(arg));
  }
  line += '"';
  return line;
}

Result<std::string> cli_command_line(std::string_view name, const std::vector<std::string>& args,
                                     std::string_view path_value, std::string_view pathext, const FileExists& exists) {
  const auto program = find_on_windows_path(name, path_value, pathext, exists);
  if (!program) {
    return Error{"no folder of Path holds " + std::string(name) +
                 " (folders that are empty or not full paths are not searched)"};
  }
  // The search returns only files in full-path folders, so the full-path check passes here; a
  // percent sign in the folder's name can still make this fail.
  return windows_command_line(*program, cmd_target_of(*program), args);
}

}  // namespace orv
