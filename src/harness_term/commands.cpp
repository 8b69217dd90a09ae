/*
 * Handles the terminal commands on the single session kept in TermState. Opening closes the old
 * session, builds the shell's environment and stores the new one; writing and resizing act on
 * whatever is stored, and succeed without effect when nothing is. The state's mutex guards the
 * session pointer and is held through each call on the session.
 */
#include "harness_term/commands.h"

#include <utility>

#include "harness_term/shell_env.h"
#include "lib/services.h"

namespace orv {

void close_session(TermState& state) {
  std::lock_guard lock(state.mutex);
  // Moving the pointer out empties the slot, so a second close finds nothing to do.
  std::unique_ptr<TermSession> session = std::move(state.session);
  if (session) session->close();
}

CommandResult term_open(const Args& args, const Call&, Services& services, TermState& term) {
  TermState& state = term;
  close_session(state);

  const EnvList program = process_environment();
  TermOptions options;
  options.rows = args.u16("rows");
  options.cols = args.u16("cols");
  options.shell = state.backend.login_shell(program);
  if (const auto* home = find_env(program, "HOME"); home && !home->empty()) options.working_dir = *home;
  options.env = build_shell_environment(program, default_env_paths(program));

  auto opened = state.backend.open(options, services.events);
  if (!opened) return std::move(opened).take_error();

  std::lock_guard lock(state.mutex);
  // The mutex was free while the shell started, so another open may have stored a session
  // meanwhile; it is closed here rather than left running.
  std::unique_ptr<TermSession> previous = std::exchange(state.session, std::move(opened).value());
  if (previous) previous->close();
  return nullptr;
}

CommandResult term_write(const Args& args, const Call&, Services&, TermState& term) {
  TermState& state = term;
  std::lock_guard lock(state.mutex);
  if (!state.session) return nullptr;
  if (auto written = state.session->write(args.string("data")); !written) return std::move(written).take_error();
  return nullptr;
}

CommandResult term_resize(const Args& args, const Call&, Services&, TermState& term) {
  TermState& state = term;
  std::lock_guard lock(state.mutex);
  if (!state.session) return nullptr;
  if (auto resized = state.session->resize(args.u16("rows"), args.u16("cols")); !resized)
    return std::move(resized).take_error();
  return nullptr;
}

CommandResult term_close(const Args&, const Call&, Services&, TermState& term) {
  close_session(term);
  return nullptr;
}

}  // namespace orv
