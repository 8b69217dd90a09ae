// The command table as the shell uses it, and the dispatcher that checks and
// runs every call a page makes.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.h"
#include "app/grants.h"
#include "core/executor.h"
#include "core/log.h"

namespace orv {

struct Services;
struct ManagedState;

// Commands and shell facilities by name. Adding a name twice is refused.
class CommandRegistry {
 public:
  Status add(Command command);
  const Command* find(std::string_view name) const;
  const std::vector<Command>& all() const { return commands_; }

 private:
  std::vector<Command> commands_;
};

// The commands pages may call, in one table (command_table.cpp).
const std::vector<Command>& command_table();
// The shell facilities reached through the same bridge (facilities.cpp).
const std::vector<Command>& facility_table();
// Both tables. A duplicate name is a programming error and throws.
CommandRegistry build_registry();

// Called with the outcome of a call, on the UI thread, once; never for a call
// that is not to be answered.
using Reply = std::function<void(const CommandResult&)>;

// Which calls the log gets line by line. A page may repeat a call as fast as
// the engine carries it (a site in the browsing view may call browse_report
// thousands of times a second), so each kind of call (a command from one
// window, or the refusals of one window) is logged one by one only for its
// first `burst` calls in a window of time; the rest of the window's calls are
// counted, and the count is logged when the window ends. A kind whose last
// window held more than `burst` calls is counted only, from its first call,
// until a window holds no more than that again or a whole window passes
// without a call. Under a flood that is one line per window. One thread.
class CallLog {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    // Ten calls a second: a person typing in the terminal keeps every call
    // in the log, a page calling in a loop is counted.
    size_t burst = 100;
    Clock::duration window = std::chrono::seconds(10);
  };

  explicit CallLog(Limits limits) : limits_(limits) {}
  CallLog() : CallLog(Limits{}) {}

  // Whether this call of the kind `subject` ("calls of browse_report from
  // browser-view") is to be logged on its own. When not, it is counted. A
  // count is logged at `level` as "<subject>: <n> more in <s> s, not logged
  // one by one" at the kind's first call after its window, or by flush().
  bool admit(log::Level level, const std::string& subject, Clock::time_point now);

  // Logs every count not logged yet.
  void flush();

 private:
  struct Kind {
    log::Level level = log::Level::Trace;
    Clock::time_point start;  // of the current window
    size_t calls = 0;         // in the current window
    size_t unlogged = 0;      // counted and not logged yet
    Clock::time_point first_unlogged, last_unlogged;
    bool counting_only = false;
  };
  void log_count(const std::string& subject, Kind& kind);

  Limits limits_;
  std::map<std::string, Kind, std::less<>> kinds_;  // one per command and window label
};

class Dispatcher {
 public:
  Dispatcher(const CommandRegistry& registry, const Grants& grants, Services& services, ManagedState& state,
             TaskPool& pool);

  // UI thread. Refusals and sync commands are answered before this returns;
  // async commands are read and run on a worker, and answered later through
  // the UI executor.
  void dispatch(const Caller& caller, std::string_view name, const Json& args, Reply reply);

  // UI thread. The same for a call whose arguments arrive as the JSON text of
  // its body (empty for none). A body nested deeper than kMaxJsonDepth is
  // refused before any handler runs: with the argument error for the member
  // whose value is too deep, or, when the depth is not in a member's value,
  // with "the arguments of command `<name>` are nested deeper than 512 levels".
  void dispatch_body(const Caller& caller, std::string_view name, std::string_view body, Reply reply);

  // UI thread. Logs the counts of calls not yet logged (at the end).
  void flush_log() { call_log_.flush(); }

 private:
  // The command, when it exists and the caller may call it; else answers the
  // refusal and gives nothing.
  const Command* granted(const Caller& caller, std::string_view name, const Reply& reply);

  const CommandRegistry& registry_;
  const Grants& grants_;
  Services& services_;
  ManagedState& state_;
  TaskPool& pool_;
  CallLog call_log_;
};

}  // namespace orv
