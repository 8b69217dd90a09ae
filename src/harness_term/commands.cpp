/*
 * Opens, feeds, resizes and closes the one terminal session that TermState holds. A session and
 * its InputWriter are stored and taken out together under the state's mutex, and the writer is
 * closed first. Writing, resizing or closing with nothing open succeeds and does nothing.
 */
#include "harness_term/commands.h"

#include <system_error>
#include <utility>

#include "core/files.h"
#include "harness_term/shell_env.h"
#include "lib/services.h"

namespace orv {

namespace {

// The writer first: it uses the session's input.
void end(std::unique_ptr<TermSession> session, std::unique_ptr<InputWriter> input) {
  if (input) input->close();
  if (session) session->close();
}

}  // namespace

// Both pointers are null after the move, so a second call finds nothing to close. The lock is held
// until both have closed, so other commands wait for that.
void close_session(TermState& state) {
  std::lock_guard lock(state.mutex);
  end(std::move(state.session), std::move(state.input));
}

CommandResult term_open(const Args& args, const Call&, Services& services, TermState& term) {
  TermState& state = term;
  // The old session ends before the new one is tried, so a failed open leaves no session at all.
  close_session(state);

  const EnvList program = process_environment();
  TermOptions options;
  options.rows = args.u16("rows");
  options.cols = args.u16("cols");
  options.shell = state.backend.login_shell(program);
  if (const auto* home = find_env(program, "HOME"); home && !home->empty()) {
    options.working_dir = files::path_from_utf8(*home);
  }
  options.env = build_shell_environment(program, default_env_paths(program));
  // Shared by both sides: the writer notes each push in it, and the back end receives it through
  // the options.
  auto typed = std::make_shared<RecentInput>();
  options.typed = typed;

  auto opened = state.backend.open(options, services.events);
  if (!opened) return std::move(opened).take_error();
  std::unique_ptr<TermSession> session = std::move(opened).value();
  std::unique_ptr<InputWriter> input;
  try {
    input = std::make_unique<InputWriter>(session->input(), std::move(typed));
  } catch (const std::system_error& e) {
    // The session is not in the state yet, so nothing else would close it on this path.
    session->close();
    return Error{std::string("pty writer failed: ") + e.what()};
  }

  std::lock_guard lock(state.mutex);
  // The lock was free while the session was being opened, so another term_open may have stored its
  // own meanwhile; the exchange hands that one to end() instead of dropping it unclosed.
  end(std::exchange(state.session, std::move(session)), std::exchange(state.input, std::move(input)));
  return nullptr;
}

CommandResult term_write(const Args& args, const Call&, Services&, TermState& term) {
  TermState& state = term;
  std::lock_guard lock(state.mutex);
  if (!state.input) return nullptr;
  if (auto queued = state.input->push(args.string("data")); !queued) return std::move(queued).take_error();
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
