// Terminal sessions on Windows: a shell in a pseudo console (ConPTY), its
// output pumped to pages by a reader thread of its own, its process tree in a
// job object.
#pragma once

#include <memory>
#include <string>

#include "harness_term/terminal.h"
#include "platform/windows/wide.h"

namespace orv {
class EventSink;
}

namespace orv::win {

// Sessions in pseudo consoles. The shell is started suspended, put in a job
// object that ends every process in it when the session closes, then resumed;
// its working folder is TermOptions::working_dir, else USERPROFILE of the
// shell's environment. The console's input and output are named pipes whose
// ends on this side are overlapped: the session's input waits for room beside
// a wake-up event, and the reader waits for output beside the end of the
// shell and the session's own wake-up. Holds nothing but the shell's name:
// sessions own everything they use. Any thread.
class ConPtyTerminal final : public TerminalBackend {
 public:
  // shell: what login_shell names, a path or a program looked up in the Path
  // of the shell's environment ("powershell.exe" for the program; tests give
  // cmd.exe by its full path).
  explicit ConPtyTerminal(std::string shell = "powershell.exe") : shell_(std::move(shell)) {}

  std::string login_shell(const EnvList& program) const override;
  Result<std::unique_ptr<TermSession>> open(const TermOptions& options, EventSink& events) override;

 private:
  std::string shell_;
};

// The full path of cmd.exe in the system folder.
std::string system_cmd_path();

}  // namespace orv::win
