// Times vault_list on 2000 notes in nested folders against `find` printing
// the same facts (time, size, path) for the same tree, in the same run.
//
//   vault_list_bench [rounds]
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "app/managed_state.h"
#include "lib/app_config.h"
#include "lib/command.h"
#include "lib/events.h"
#include "lib/services.h"
#include "platform/posix/process_posix.h"
#include "platform/posix/pty_posix.h"

namespace {

namespace fs = std::filesystem;

class NoEvents : public orv::EventSink {
 public:
  bool emit(std::string_view, const orv::Json&) override { return true; }
};

// Runs a posted function before post returns, on the caller's own stack, since no UI loop runs
// here to pick it up later.
class InlineUi : public orv::UiExecutor {
 public:
  void post(std::function<void()> fn) override { fn(); }
  bool on_ui_thread() const override { return true; }
};

// 2000 notes: 10 top folders, each with 4 levels of 2 sub-folders' worth of
// nesting, notes spread over every level, plus other files and dot-folders
// that the listing must pass over.
void build_tree(const fs::path& root) {
  int made = 0;
  std::vector<fs::path> folders;
  for (int top = 0; top < 10; ++top) {
    fs::path dir = root / ("Area " + std::to_string(top));
    folders.push_back(dir);
    // Only the side-0 folder becomes the parent of the next level: Area 0 gets Topic 00 and Topic
    // 01, then Topic 00/Topic 10 and Topic 00/Topic 11, and so on. That is 1 + 4 * 2 = 9 folders
    // an area, 90 in all.
    for (int depth = 0; depth < 4; ++depth) {
      for (int side = 0; side < 2; ++side)
        folders.push_back(dir / ("Topic " + std::to_string(depth) + std::to_string(side)));
      dir /= "Topic " + std::to_string(depth) + "0";
    }
  }
  for (const fs::path& dir : folders) fs::create_directories(dir);
  fs::create_directories(root / ".obsidian");
  for (size_t i = 0; made < 2000; ++i) {
    // Goes round the 90 folders in turn: 2000 = 22 * 90 + 20, so the first 20 folders get 23 notes
    // and the others 22.
    const fs::path& dir = folders[i % folders.size()];
    const std::string body = "# Note " + std::to_string(made) + "\n\n" + std::string(40 + made % 300, 'x') + "\n";
    const int fd = ::open((dir / ("note " + std::to_string(made) + ".md")).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, body.data(), body.size()) < 0) std::abort();
    ::close(fd);
    ++made;
    // made is already one higher here, so the files are numbered 10, 20 and so on up to 2000: 200
    // files that are not notes, each beside the note written just before.
    if (made % 10 == 0) {
      const int other =
          ::open((dir / ("attachment " + std::to_string(made) + ".png")).c_str(), O_CREAT | O_WRONLY, 0644);
      ::close(other);
    }
  }
}

// Wraps s in single quotes for the shell. A quote inside closes the string, adds an escaped quote
// and opens it again, so a'b becomes 'a'\''b'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Runs find and reads all it prints, as vault_list produces all its data.
size_t run_find(const std::string& command) {
  // popen starts a shell to run the command, so a timed round includes process start-up as well as
  // the walk.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) std::abort();
  char buffer[65536];
  size_t lines = 0;
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
    lines += static_cast<size_t>(std::count(buffer, buffer + n, '\n'));
  ::pclose(pipe);
  return lines;
}

// Sorts its own copy. With 21 samples it takes index 10, the true middle; with an even count, the
// upper of the two middle ones. samples must not be empty, which main ensures by running at least
// one round.
double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

template <class Fn>
double time_ms(Fn fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, which max raises to one round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  std::string tmpl = (fs::temp_directory_path() / "orvane-bench-XXXXXX").string();
  const fs::path base = ::mkdtemp(tmpl.data());
  const fs::path root = base / "vault";
  build_tree(root);

  const orv::AppConfig config = orv::AppConfig::from_build();
  orv::posix::PosixProcessLauncher processes;
  orv::posix::PosixTerminal terminal;
  orv::ManagedState state(terminal);
  NoEvents events;
  InlineUi ui;
  orv::Services services{
      config, orv::Paths{.config_dir = base / "config", .log_dir = base / "logs", .web_data_dir = base / "web"}, events,
      ui, processes};
  const orv::CommandRegistry registry = orv::build_registry();
  const orv::Command* set_path = registry.find("vault_set_path");
  const orv::Command* list = registry.find("vault_list");
  const orv::Call call{"brain", orv::kLocalOrigin};
  // The list call carries no path, so the vault has to be set first, to the same root that find
  // walks.
  if (!orv::run_command(*set_path, {{"path", root.string()}}, call, services, state).ok()) return 1;
  // Read once, outside the timing; the rounds then call the handler directly and measure no
  // argument reading.
  const orv::Args no_args = *orv::read_args(*list, orv::Json::object());

  const std::string find = "find " + shell_quote(root.string()) + " -name '*.md' -printf '%T@ %s %p\\n'";
  size_t listed = 0, found = 0;
  std::vector<double> ours, theirs;
  // Warm the cache once, then alternate so both see the same conditions.
  listed = list->handler(no_args, call, services, state).value().size();
  found = run_find(find);
  for (int i = 0; i < rounds; ++i) {
    ours.push_back(time_ms([&] { listed = list->handler(no_args, call, services, state).value().size(); }));
    theirs.push_back(time_ms([&] { found = run_find(find); }));
  }

  const double a = median_ms(ours), b = median_ms(theirs);
  std::cout << "notes in tree:        2000 (vault_list saw " << listed << ", find printed " << found << ")\n"
            << "rounds:               " << rounds << " (medians)\n"
            << "vault_list:           " << a << " ms\n"
            << "find -printf:         " << b << " ms\n"
            << "ratio vault_list/find: " << a / b << " (goal <= 1.5)\n";
  fs::remove_all(base);
  // The exit code depends on the two counts alone; missing the ratio goal does not fail the run.
  return listed == 2000 && found == 2000 ? 0 : 1;
}
