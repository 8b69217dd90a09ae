#include "harness/completion.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "core/files.h"
#include "core/json.h"
#include "core/stream.h"
#include "core/text.h"
#include "harness/cli.h"
#include "lib/paths.h"
#include "lib/process.h"

namespace orv {

Json CompletionResult::to_json() const {
  Json out = Json::object();
  out["ok"] = ok;
  out["text"] = text;
  out["input_tokens"] = input_tokens;
  out["output_tokens"] = output_tokens;
  out["error"] = error ? Json(*error) : Json(nullptr);
  return out;
}

namespace {

uint64_t counter(const Json& usage, const char* key) {
  const auto it = usage.find(key);
  if (it == usage.end()) return 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
  return 0;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

CompletionResult parse_completion(std::string_view output) {
  const std::string decoded = text::utf8_lossy(output);
  auto parsed = parse_json(text::trim(decoded));
  if (!parsed) {
    return CompletionResult{.error = "Could not parse local CLI output: " + cli_output_excerpt(parsed.error())};
  }
  const Json& value = *parsed;

  CompletionResult r;
  bool is_error = false;
  if (value.is_object()) {
    if (auto it = value.find("is_error"); it != value.end()) is_error = it->is_boolean() && it->get<bool>();
    if (auto it = value.find("result"); it != value.end() && it->is_string()) r.text = it->get<std::string>();
    if (auto usage = value.find("usage"); usage != value.end() && usage->is_object()) {
      r.input_tokens =
          saturating_add(saturating_add(counter(*usage, "input_tokens"), counter(*usage, "cache_read_input_tokens")),
                         counter(*usage, "cache_creation_input_tokens"));
      r.output_tokens = counter(*usage, "output_tokens");
    }
  }
  if (!is_error && !text::trim(r.text).empty()) {
    r.ok = true;
  } else {
    r.error = r.text.empty() ? std::string("Local generation failed.") : r.text;
  }
  return r;
}

std::chrono::seconds completion_limit(std::optional<uint64_t> timeout_secs) {
  if (!timeout_secs) return std::chrono::seconds(600);
  return std::chrono::seconds(std::clamp<uint64_t>(*timeout_secs, 60, 1800));
}

namespace {

// Reads the tool's standard output to its end on a thread of its own while the
// caller waits for the process, so a large answer never blocks the tool. It
// keeps at most kMaxCliLineBytes: past that it drops what it has and what
// still comes, and only notes that the answer was too large.
class OutputCollector {
 public:
  explicit OutputCollector(Stream out) : out_(std::move(out)) {
    if (auto stop = make_pipe()) {
      stop_read_ = std::move(stop->read);
      stop_write_ = std::move(stop->write);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~OutputCollector() { stop(); }
  OutputCollector(const OutputCollector&) = delete;
  OutputCollector& operator=(const OutputCollector&) = delete;

  // Waits for the end of the stream and gives what was read; nothing when the
  // deadline comes first (a descendant of the tool may hold the pipe open
  // long after the tool itself has exited).
  std::optional<std::string> finish(std::chrono::steady_clock::time_point deadline) {
    {
      std::unique_lock lock(mutex_);
      if (!ended_.wait_until(lock, deadline, [this] { return done_; })) return std::nullopt;
    }
    if (thread_.joinable()) thread_.join();
    return std::move(bytes_);
  }

  // After finish: whether the output was past the bound (and so dropped).
  bool too_large() const { return too_large_; }

  // Stops reading now, whatever is still to come.
  void stop() {
    if (!thread_.joinable()) return;
    if (stop_write_) (void)stop_write_.write_all("x");
    thread_.join();
  }

 private:
  void run() {
    read_to_end();
    std::lock_guard lock(mutex_);
    done_ = true;
    ended_.notify_all();
  }

  void read_to_end() {
    char chunk[65536];
    for (;;) {
      const Readable ready = wait_readable(out_, stop_read_);
      if (ready.error || ready.second) return;
      const auto read = out_.read(chunk);
      if (read.status != Stream::Status::Data) return;  // the end, or a read error: keep what came so far
      if (too_large_) continue;
      if (bytes_.size() + read.size > kMaxCliLineBytes) {
        too_large_ = true;
        std::string().swap(bytes_);
        continue;
      }
      bytes_.append(chunk, read.size);
    }
  }

  Stream out_, stop_read_, stop_write_;
  std::string bytes_;
  bool too_large_ = false;  // written by the reading thread before done_
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

// Empties the slot, but only while it still names this completion: a newer
// completion's id must stay there for brain_cancel to find.
void release_slot(BrainCancel& slot, ProcessId pid) {
  slot.pid.with([&](std::optional<ProcessId>& held) {
    if (held == pid) held.reset();
  });
}

// Ends a completion's process tree, empties the slot while the dead process
// still holds its id (so a cancel can never reach a reused id), then reaps it.
void end_child(ChildProcess& child, BrainCancel& slot) {
  const ProcessId pid = child.pid();
  child.end_tree();
  (void)child.wait_exit(std::nullopt);
  release_slot(slot, pid);
  (void)child.wait();
}

Error work_dir_refusal(const std::filesystem::path& dir, std::string_view reason) {
  return Error{"The completion folder " + text::utf8_lossy(files::utf8_of(dir)) +
               " cannot be made private: " + std::string(reason)};
}

}  // namespace

Status prepare_completion_work_dir(const std::filesystem::path& dir) {
  if (auto made = files::ensure_private_dir(dir); !made) return work_dir_refusal(dir, made.error());
  // Looked at without following a link, so the folder checked and tightened
  // is the one the tool is started in.
  const auto refused = files::make_folder_private(dir);
  if (!refused) return ok_status();
  switch (refused->reason) {
    case files::PrivateFolderError::Reason::Link:
      return work_dir_refusal(dir, "it is a link");
    case files::PrivateFolderError::Reason::NotFolder:
      return work_dir_refusal(dir, "it is not a folder");
    case files::PrivateFolderError::Reason::OtherOwner:
      return work_dir_refusal(dir, "it belongs to another user");
    case files::PrivateFolderError::Reason::System:
      break;
  }
  return work_dir_refusal(dir, refused->error.message());
}

Result<CompletionResult> run_completion(ProcessLauncher& processes, const CompletionRequest& request,
                                        BrainCancel& slot) {
  if (text::trim(request.user_prompt).empty()) return Error{"Empty prompt."};
  if (auto made = files::ensure_private_dir(request.config_dir); !made) return std::move(made).take_error();
  const auto system_file = request.config_dir / "studio-system.txt";
  if (auto written = files::write_file(system_file, request.system_prompt); !written)
    return std::move(written).take_error();
  // Not the configuration folder, which holds the tool server's token.
  if (auto prepared = prepare_completion_work_dir(request.work_dir); !prepared) {
    return std::move(prepared).take_error();
  }

  std::vector<std::string> args = {"-p", "--output-format", "json", "--append-system-prompt-file",
                                   files::utf8_of(system_file)};
  if (model_applies(request.model)) {
    args.emplace_back("--model");
    args.push_back(*request.model);
  }
  // The prompts may carry a web page's text: no tool at all, neither built in
  // nor from the user's own tool servers.
  for (auto& a : tool_limit_args("", true, cli_knows_tools_option(processes))) args.push_back(std::move(a));

  auto launched = processes.launch_claude(args, LaunchOptions{.working_dir = request.work_dir});
  if (!launched) return Error{"spawn failed: " + launched.error()};
  ChildProcess child = std::move(launched).value();
  const ProcessId pid = child.pid();
  slot.pid.with([&](std::optional<ProcessId>& held) { held = pid; });

  Stream in = child.take_stdin();
  if (!in) {
    end_child(child, slot);
    return Error{"no stdin"};
  }
  if (auto fed = feed_stdin(std::move(in), request.user_prompt); !fed) {
    end_child(child, slot);
    return std::move(fed).take_error();
  }
  Stream out = child.take_stdout();
  if (!out) {
    end_child(child, slot);
    return Error{"no stdout"};
  }
  OutputCollector collector(std::move(out));

  // One limit for the whole call: the tool's run and the end of its output.
  // The exited tool stays unreaped until then, so its id (kept in the slot)
  // and its process group still name what may hold the pipe.
  const auto deadline = std::chrono::steady_clock::now() + request.limit;
  const auto exited = child.wait_exit(request.limit);
  if (!exited) {
    release_slot(slot, pid);
    collector.stop();
    return Error{"process error: " + exited.error()};
  }
  std::optional<std::string> output;
  if (*exited) output = collector.finish(deadline);
  if (!output) {
    end_child(child, slot);
    collector.stop();
    return CompletionResult{.error =
                                "Local generation timed out after " + std::to_string(request.limit.count()) + "s."};
  }
  release_slot(slot, pid);
  (void)child.wait();
  if (collector.too_large()) {
    return CompletionResult{.error = "Local CLI output was larger than " + size_text(kMaxCliLineBytes) + "."};
  }
  return parse_completion(*output);
}

bool cancel_completion(ProcessLauncher& processes, BrainCancel& slot) {
  const auto pid = slot.pid.with([](std::optional<ProcessId>& held) { return std::exchange(held, std::nullopt); });
  if (!pid) return false;
  processes.end_tree(*pid);
  return true;
}

}  // namespace orv
