// Talking to the coding-agent CLI: feeding its standard input, reading its
// output line by line, probing for it, and the model names it accepts.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/stream.h"
#include "lib/process.h"

namespace orv {

// Writes the whole text to the pipe, then closes it so the tool sees the end
// of its input. A reader that has already gone (the tool exited without
// reading, as a missing tool does) is not a failure: what the tool printed
// tells the outcome. Other errors are the operating system's text.
Status feed_stdin(Stream pipe, std::string_view text);

// The most the harness takes of one line of the CLI's stream, and of a
// completion's whole answer (one JSON value): 8 MiB. The largest line a
// working CLI prints is an event carrying a tool result, a file or an image,
// which the tool itself keeps to a few MB; past the bound a line is no event
// to show. So one line costs, whatever the CLI sends, at most twice the bound
// in the reader while its buffer grows, and a line within the bound some 30
// times its size while it is parsed and relayed (8 MiB of empty strings, the
// worst found, takes about 210 MiB).
inline constexpr size_t kMaxCliLineBytes = size_t{8} << 20;

// "8 MiB", "4 KiB" or "100 bytes": a bound as the log and errors name it.
std::string size_text(size_t bytes);

// Text that quotes the CLI's output (a JSON reader's error shows what it read
// last), cut to its first 300 characters with "…" after, so that no error or
// log line carries a flood. Invalid UTF-8 is replaced.
std::string cli_output_excerpt(std::string_view text);

// Splits a stream at "\n", dropping it and a "\r" before it. A last piece
// without "\n" is still a line. A line that is not valid UTF-8 ends the stream
// with the error "stream did not contain valid UTF-8". A line longer than
// max_line bytes (its "\r\n" not counted) is skipped whatever it holds: the
// reader never keeps more than max_line bytes of it (plus one read of 64 KiB)
// and drops the rest as it reads, up to the next "\n". The stream stays its
// owner's and must outlive the reader.
class LineReader {
 public:
  explicit LineReader(Stream& stream, size_t max_line = kMaxCliLineBytes) : stream_(&stream), max_line_(max_line) {}

  enum class Next { Line, TooLong, End, Error, TimedOut };

  // Any thread, one at a time. On Line the text is in line(); on Error the
  // text is in error(). TooLong comes once per skipped line, as soon as it
  // has passed the bound; the next call goes on dropping it. TimedOut leaves
  // the reader able to go on.
  Next next(Deadline deadline = std::nullopt);
  const std::string& line() const { return line_; }
  const std::string& error() const { return error_; }
  size_t max_line() const { return max_line_; }

 private:
  Next take_line(size_t end, size_t next_start);
  Next skip_line();

  Stream* stream_;
  size_t max_line_;
  std::string buffer_;
  std::string line_;
  std::string error_;
  bool eof_ = false;
  bool skipping_ = false;  // dropping the rest of a line past the bound
};

// Runs `claude --version` and waits, without a limit, until it has ended and
// both outputs have been read to their end. The version is its output decoded
// with invalid UTF-8 replaced and trimmed; nothing when it did not start or
// ended other than with exit code 0.
std::optional<std::string> probe_version(ProcessLauncher& processes);

// "opus", "sonnet" and "haiku" pass a --model; anything else keeps the tool's
// own setting.
bool model_applies(const std::optional<std::string>& model);

// Whether a `claude --help` text lists the --tools option (an option line of
// its own, not a mention in another option's description).
bool help_lists_tools_option(std::string_view help);

// Whether the CLI that PATH names now knows --tools. Its `--help` is read once
// per CLI file (path and modification time) and remembered; a CLI that cannot
// be found, a --help that fails or does not end within help_limit counts as
// not knowing it. Worker threads only: the first call for a CLI blocks until
// its --help has ended.
bool cli_knows_tools_option(ProcessLauncher& processes,
                            std::chrono::milliseconds help_limit = std::chrono::seconds(30));

// The arguments that take from a run every tool it has no need for, added
// after all its others: `--tools` naming exactly the built-in tools it may use
// ("" for none; tool-server tools are not built in), or, for a CLI that does
// not know --tools, `--disallowedTools` with every other built-in tool (file
// tools included, so a run that may use none reads no file either); then
// `--strict-mcp-config` when the run must get no tool server of the user's
// own settings.
std::vector<std::string> tool_limit_args(std::string_view built_in_tools, bool no_user_tool_servers,
                                         bool knows_tools_option);

}  // namespace orv
