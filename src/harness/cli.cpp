#include "harness/cli.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/files.h"
#include "core/text.h"

namespace orv {

Status feed_stdin(Stream pipe, std::string_view text) {
  Status result = ok_status();
  if (const auto failed = pipe.write_all(text); failed && failed != std::errc::broken_pipe) {
    result = Error{failed.message()};
  }
  if (const auto closed = pipe.close(); closed && result.ok()) return Error{closed.message()};
  return result;
}

std::string size_text(size_t bytes) {
  constexpr size_t kKiB = 1024, kMiB = kKiB * 1024;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string cli_output_excerpt(std::string_view text) {
  constexpr size_t kLimit = 300;
  // Only the head is decoded, so a flood is never copied whole; 300
  // characters take at most four bytes each, invalid ones included.
  const bool cut_bytes = text.size() > kLimit * 4;
  const std::string head = text::utf8_lossy(text.substr(0, kLimit * 4));
  const std::string_view kept = text::first_code_points(head, kLimit);
  if (!cut_bytes && kept.size() == head.size()) return head;
  return std::string(kept) + "\u2026";
}

// Moves the first `end` bytes of the buffer into line_ and drops everything before next_start,
// which also covers the line ending. After invalid UTF-8 the buffer is emptied and eof_ set, so
// the next call gives End.
LineReader::Next LineReader::take_line(size_t end, size_t next_start) {
  const std::string_view text(buffer_.data(), end);
  if (!text::is_valid_utf8(text)) {
    error_ = "stream did not contain valid UTF-8";
    buffer_.clear();
    eof_ = true;
    return Next::Error;
  }
  // Copy before erasing: text is a view into buffer_.
  line_.assign(text);
  buffer_.erase(0, next_start);
  return Next::Line;
}

LineReader::Next LineReader::skip_line() {
  // What a flood left behind goes back to the system, not just out of use.
  std::string().swap(buffer_);
  skipping_ = !eof_;
  return Next::TooLong;
}

LineReader::Next LineReader::next(Deadline deadline) {
  size_t scanned = 0;
  for (;;) {
    if (skipping_) {
      if (eof_) {
        skipping_ = false;
        return Next::End;
      }
    } else {
      if (const size_t nl = buffer_.find('\n', scanned); nl != std::string::npos) {
        const size_t end = nl > 0 && buffer_[nl - 1] == '\r' ? nl - 1 : nl;
        if (end > max_line_) {
          buffer_.erase(0, nl + 1);
          return Next::TooLong;
        }
        return take_line(end, nl + 1);
      }
      scanned = buffer_.size();
      if (eof_) {
        if (buffer_.empty()) return Next::End;
        if (buffer_.size() > max_line_) return skip_line();
        return take_line(buffer_.size(), buffer_.size());
      }
      // A "\r" at the end may still be the start of "\r\n".
      const size_t text_bytes = buffer_.size() - (!buffer_.empty() && buffer_.back() == '\r' ? 1 : 0);
      if (text_bytes > max_line_) return skip_line();
    }

    // A stream that never pauses still ends the wait at the deadline.
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return Next::TimedOut;
    char chunk[65536];
    const auto read = stream_->read(chunk, deadline);
    if (read.status == Stream::Status::TimedOut) return Next::TimedOut;
    if (read.status == Stream::Status::Failed) {
      error_ = read.error.message();
      eof_ = true;
      skipping_ = false;
      buffer_.clear();
      return Next::Error;
    }
    if (read.status == Stream::Status::End) {
      eof_ = true;
    } else if (skipping_) {
      // The skipped line ends at the first "\n"; what follows it is the next.
      if (const void* nl = std::memchr(chunk, '\n', read.size)) {
        const char* rest = static_cast<const char*>(nl) + 1;
        buffer_.assign(rest, static_cast<size_t>(chunk + read.size - rest));
        skipping_ = false;
        scanned = 0;
      }
    } else {
      buffer_.append(chunk, read.size);
    }
  }
}

std::optional<std::string> probe_version(ProcessLauncher& processes) {
  auto child = processes.launch_claude({"--version"}, LaunchOptions{.pipe_stdin = false, .capture_stderr = true});
  if (!child) return std::nullopt;
  Stream out = child->take_stdout();
  Stream err = child->take_stderr();

  // Both pipes are drained together, so a tool that writes much to standard
  // error never blocks on it.
  std::string output;
  char chunk[8192];
  while (out || err) {
    const Readable ready = wait_readable(out, err);
    if (ready.error) break;
    for (Stream* stream : {&out, &err}) {
      if (!(stream == &out ? ready.first : ready.second)) continue;
      const auto read = stream->read(chunk);
      if (read.status != Stream::Status::Data) {
        (void)stream->close();
      } else if (stream == &out) {
        output.append(chunk, read.size);
      }
    }
  }
  const auto status = child->wait();
  if (!status || !status->succeeded()) return std::nullopt;
  return std::string(text::trim(text::utf8_lossy(output)));
}

bool model_applies(const std::optional<std::string>& model) {
  return model && (*model == "opus" || *model == "sonnet" || *model == "haiku");
}

bool help_lists_tools_option(std::string_view help) {
  for (size_t start = 0; start < help.size();) {
    // Without a further "\n" the line runs to the end of the text, and start then moves past it
    // and ends the loop.
    const size_t nl = std::min(help.find('\n', start), help.size());
    std::string_view line = text::trim(help.substr(start, nl - start));
    if (text::starts_with(line, "--tools")) {
      line.remove_prefix(7);
      // The character after the name must end it: "--tools <list>" leaves " <list>" and matches,
      // while "--toolset" leaves "set" and does not.
      if (line.empty() || line.front() == ' ' || line.front() == ',' || line.front() == '=') return true;
    }
    start = nl + 1;
  }
  return false;
}

namespace {

// The file `claude` names through PATH, found by the launcher's own search
// (so it is the file a run starts), and when it last changed.
std::optional<std::string> cli_identity(const ProcessLauncher& processes) {
  const auto file = processes.program_file("claude");
  if (!file) return std::nullopt;
  std::error_code ec;
  const auto real = std::filesystem::canonical(*file, ec);
  const auto info = files::info(*file, files::Links::Follow, ec);
  if (!info) return std::nullopt;
  const auto modified = std::chrono::duration_cast<std::chrono::nanoseconds>(info->modified.time_since_epoch()).count();
  return files::utf8_of(real.empty() ? *file : real) + "\n" + std::to_string(modified);
}

// `claude --help` read to its end within the limit; nothing when it failed.
std::optional<std::string> read_help(ProcessLauncher& processes, std::chrono::milliseconds limit) {
  auto child = processes.launch_claude({"--help"});
  if (!child) return std::nullopt;
  (void)child->take_stdin().close();
  Stream out = child->take_stdout();
  LineReader reader(out);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string help;
  for (;;) {
    const auto next = reader.next(deadline);
    if (next == LineReader::Next::Line) {
      help += reader.line();
      help += '\n';
      continue;
    }
    if (next == LineReader::Next::TooLong) continue;  // no option line
    if (next == LineReader::Next::TimedOut) {
      child->kill_and_wait();
      return std::nullopt;
    }
    break;  // the end, or output that is no text: what came so far decides
  }
  const auto status = child->wait();
  if (!status || !status->succeeded()) return std::nullopt;
  return help;
}

}  // namespace

bool cli_knows_tools_option(ProcessLauncher& processes, std::chrono::milliseconds help_limit) {
  static std::mutex mutex;
  static std::map<std::string, bool> known;
  const auto cli = cli_identity(processes);
  if (!cli) return false;
  // Held across the read, so one CLI's --help runs once however many runs
  // start together.
  std::lock_guard lock(mutex);
  if (const auto it = known.find(*cli); it != known.end()) return it->second;
  const auto help = read_help(processes, help_limit);
  const bool knows = help && help_lists_tools_option(*help);
  known.emplace(*cli, knows);
  return knows;
}

namespace {

// Every built-in tool of the CLI, the names of older releases included: those
// that run commands or fetch from the web, those that read or change files,
// those that start other agents or later work (which could do either), then
// the rest. A name the CLI does not know denies nothing and harms nothing.
constexpr std::string_view kBuiltInTools[] = {
    // commands and the web
    "Bash", "BashOutput", "KillShell", "KillBash", "PowerShell", "WebFetch", "WebSearch",
    // files
    "Read", "Glob", "Grep", "LS", "Write", "Edit", "MultiEdit", "NotebookRead", "NotebookEdit", "EnterWorktree",
    "ExitWorktree",
    // other agents and later work
    "Task", "Agent", "Workflow", "SendMessage", "ListAgents", "Skill", "SlashCommand", "CronCreate", "CronDelete",
    "CronList", "ScheduleWakeup",
    // the rest
    "TodoRead", "TodoWrite", "ExitPlanMode", "ToolSearch", "DesignSync", "ReportFindings", "ListMcpResourcesTool",
    "ReadMcpResourceTool"};

bool names_tool(std::string_view list, std::string_view tool) {
  while (!list.empty()) {
    const size_t comma = std::min(list.find(','), list.size());
    if (list.substr(0, comma) == tool) return true;
    list.remove_prefix(std::min(comma + 1, list.size()));
  }
  return false;
}

}  // namespace

std::vector<std::string> tool_limit_args(std::string_view built_in_tools, bool no_user_tool_servers,
                                         bool knows_tools_option) {
  std::vector<std::string> args;
  if (knows_tools_option) {
    args = {"--tools", std::string(built_in_tools)};
  } else {
    std::string denied;
    for (const std::string_view tool : kBuiltInTools) {
      if (names_tool(built_in_tools, tool)) continue;
      if (!denied.empty()) denied += ',';
      denied += tool;
    }
    args = {"--disallowedTools", std::move(denied)};
  }
  if (no_user_tool_servers) args.emplace_back("--strict-mcp-config");
  return args;
}

}  // namespace orv
