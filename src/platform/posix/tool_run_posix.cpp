/*
 * Runs a program to its end and gathers its printed text through one pipe. The parent starts the
 * child, reads until the pipe closes, and only then waits for the exit status; waiting first could
 * hang on a child blocked by a full pipe. A separate helper cuts such text down to its final
 * lines.
 */
#include "platform/posix/tool_run_posix.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"
#include "platform/posix/fd.h"

namespace orv::posix {
namespace {

// The pointers borrow from texts, which must stay alive and unchanged while the array is used; the
// closing null marks its end.
std::vector<char*> c_strings(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<ToolRun> run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  if (argv.empty()) return Error{"no program to run"};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error{"Couldn't start " + argv[0] + ": " + os_error_text()};
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copies on 1 and 2 lose close-on-exec, so they survive into the tool while the original
  // pipe ends do not.
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The tool gets the default signal handling, whatever ours is.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  auto args = c_strings(argv);
  auto environment = c_strings(env);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // Our own write end has to go before the read loop, which would otherwise never see the end of
  // the pipe.
  write_end.reset();
  if (spawned != 0) return Error{"Couldn't start " + argv[0] + ": " + os_error_text(spawned)};

  ToolRun run;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n > 0) {
      run.output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error{"Couldn't wait for " + argv[0] + ": " + os_error_text()};
  }
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

// Empty lines are dropped and don't count: "a\n\nb\nc\n" with lines = 2 collects a, b, c, starts
// at index 1 and gives "b\nc".
std::string last_lines(const std::string& output, size_t lines) {
  std::vector<std::string> all;
  size_t at = 0;
  while (at < output.size()) {
    size_t nl = output.find('\n', at);
    if (nl == std::string::npos) nl = output.size();
    if (nl > at) all.push_back(output.substr(at, nl - at));
    at = nl + 1;
  }
  std::string tail;
  for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) {
    if (!tail.empty()) tail += '\n';
    tail += all[i];
  }
  return tail;
}

}  // namespace orv::posix
