// The pseudo console calls are Windows 10 1809's (NTDDI_WIN10_RS5).
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000006
#endif
#include "platform/windows/conpty_windows.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/os.h"
#include "core/os_error.h"
#include "harness_term/output_gate.h"
#include "lib/events.h"
#include "platform/windows/wide.h"

namespace orv::win {
namespace {

// How much a pipe between this program and the console holds.
constexpr DWORD kPipeBytes = 64 * 1024;

// How the reader gives way to pages that are behind (harness_term/output_gate.h).
constexpr PumpLimits kPump{};

// The console may still hand over output after the shell has ended (its
// last lines, a grandchild's); the end is announced once it has been quiet
// this long.
constexpr DWORD kQuietAfterEndMs = 200;

// How long close waits for the ended tree to be gone.
constexpr DWORD kTreeEndMs = 5000;

// One pipe to or from the console: this program's end overlapped, so that it
// can be waited on beside a wake-up, the console's end plain, as the console
// reads and writes it.
struct ConsolePipe {
  Handle ours;
  Handle console;
};

std::wstring new_pipe_name() {
  static std::atomic<unsigned> counter{0};
  unsigned long long random = 0;
  (void)os::random_bytes(std::as_writable_bytes(std::span(&random, 1)));
  char name[96];
  std::snprintf(name, sizeof name, "\\\\.\\pipe\\orvane-console-%lu-%u-%016llx", ::GetCurrentProcessId(), counter++,
                random);
  return to_wide(name);
}

// console_reads: the console reads it (its input), else it writes it (its output).
Result<ConsolePipe> console_pipe(bool console_reads) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::wstring name = new_pipe_name();
    Handle ours(::CreateNamedPipeW(name.c_str(),
                                   (console_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED |
                                       FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                   kPipeBytes, kPipeBytes, 0, nullptr));
    if (!ours) {
      if (::GetLastError() == ERROR_ACCESS_DENIED || ::GetLastError() == ERROR_PIPE_BUSY) continue;
      return Error{os_error_text()};
    }
    Handle console(::CreateFileW(name.c_str(), console_reads ? GENERIC_READ : GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 0, nullptr));
    if (!console) return Error{os_error_text()};
    return ConsolePipe{std::move(ours), std::move(console)};
  }
  return Error{os_error_text(ERROR_PIPE_BUSY)};
}

Handle new_event(bool manual_reset) { return Handle(::CreateEventW(nullptr, manual_reset, FALSE, nullptr)); }

// Ends an overlapped operation that has not completed and returns what it
// moved before it ended.
DWORD cancel_io(HANDLE handle, OVERLAPPED& ov) {
  ::CancelIoEx(handle, &ov);
  DWORD n = 0;
  if (!::GetOverlappedResult(handle, &ov, &n, TRUE)) return n;
  return n;
}

// The shell's input: the console's input pipe, written with overlapped
// writes that wait for the console to take them beside a wake-up event.
class ConsoleInput final : public TermInput {
 public:
  ConsoleInput(Handle pipe, Handle wake, Handle done)
      : pipe_(std::move(pipe)), wake_(std::move(wake)), done_(std::move(done)) {}

  Result<size_t> write_some(std::string_view bytes) override {
    // A wake-up that came while nothing waited ends this wait at once.
    if (::WaitForSingleObject(wake_.get(), 0) == WAIT_OBJECT_0) return size_t{0};
    OVERLAPPED ov{};
    ov.hEvent = done_.get();
    ::ResetEvent(done_.get());
    const auto len = static_cast<DWORD>(std::min<size_t>(bytes.size(), kPipeBytes));
    DWORD n = 0;
    if (!::WriteFile(pipe_.get(), bytes.data(), len, nullptr, &ov) && ::GetLastError() != ERROR_IO_PENDING)
      return Error{os_error_text()};
    const HANDLE waits[2] = {done_.get(), wake_.get()};
    const DWORD got = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (got == WAIT_OBJECT_0) {
      if (!::GetOverlappedResult(pipe_.get(), &ov, &n, FALSE)) return Error{os_error_text()};
      return static_cast<size_t>(n);
    }
    const std::string failure = got == WAIT_OBJECT_0 + 1 ? std::string() : os_error_text();
    n = cancel_io(pipe_.get(), ov);
    if (!failure.empty()) return Error{failure};
    // Some bytes went before the cancel took hold: they are reported, and
    // the wake-up stays for the next call, which then returns 0.
    if (n > 0) ::SetEvent(wake_.get());
    return static_cast<size_t>(n);
  }

  void wake() override { ::SetEvent(wake_.get()); }

  // Nothing to do here: the pseudo console has no call that drops the input
  // it holds, and an interrupt reaches the shell as the console reads it.
  void discard_unread() override {}

 private:
  Handle pipe_;
  Handle wake_;  // auto-reset
  Handle done_;  // manual-reset, for the write in progress
};

// The reader loop: reads the console's output in pieces of at most
// kTermReadBuffer bytes and broadcasts each as "terminal://data", until the
// output ends, a broadcast fails or the gate closes; after the shell ends,
// until the output has been quiet for kQuietAfterEndMs. Then
// "terminal://exit" with null (unless the gate is closed), and it goes on
// reading, announcing nothing, until wake is set or the output ends: the
// console must be able to write while it closes.
void pump_console(HANDLE pipe, HANDLE process, HANDLE wake, OutputGate& gate, EventSink& events,
                  const RecentInput* typed) {
  std::vector<unsigned char> buf(kTermReadBuffer);
  Handle done = new_event(true);
  bool announced = false;
  bool shell_ended = false;
  DWORD held_ms = 0;
  const auto announce = [&] {
    if (!announced) gate.emit(events, "terminal://exit", nullptr);
    announced = true;
  };
  const auto deliver = [&](DWORD n) {
    if (announced || n == 0) return;
    if (!gate.emit_bytes(events, "terminal://data", std::span(buf.data(), n))) announce();
  };
  if (!done) {
    announce();
    ::WaitForSingleObject(wake, INFINITE);
    return;
  }
  for (;;) {
    if (!announced) {
      const size_t limit =
          typed && typed->within(std::chrono::milliseconds(kPump.typing_ms)) ? kPump.typing_backlog : kPump.backlog;
      if (events.backlog() > limit && held_ms < static_cast<DWORD>(kPump.max_hold_ms)) {
        if (::WaitForSingleObject(wake, static_cast<DWORD>(kPump.poll_ms)) == WAIT_OBJECT_0) break;
        held_ms += static_cast<DWORD>(kPump.poll_ms);
        continue;
      }
      held_ms = 0;
    }
    OVERLAPPED ov{};
    ov.hEvent = done.get();
    ::ResetEvent(done.get());
    if (!::ReadFile(pipe, buf.data(), static_cast<DWORD>(buf.size()), nullptr, &ov) &&
        ::GetLastError() != ERROR_IO_PENDING)
      break;  // ERROR_BROKEN_PIPE once the console has closed its end
    const bool watch_shell = !announced && !shell_ended;
    const HANDLE waits[3] = {done.get(), wake, process};
    const DWORD timeout = !announced && shell_ended ? kQuietAfterEndMs : INFINITE;
    const DWORD got = ::WaitForMultipleObjects(watch_shell ? 3 : 2, waits, FALSE, timeout);
    DWORD n = 0;
    if (got == WAIT_OBJECT_0) {
      if (!::GetOverlappedResult(pipe, &ov, &n, FALSE)) break;
      deliver(n);
      continue;
    }
    n = cancel_io(pipe, ov);
    if (got == WAIT_OBJECT_0 + 1) break;
    deliver(n);
    if (got == WAIT_OBJECT_0 + 2) {
      shell_ended = true;
    } else if (got == WAIT_TIMEOUT) {
      if (n == 0) announce();
    } else {
      break;  // the wait itself failed
    }
  }
  announce();
}

// A shell given by name is looked up in the Path of its environment, as
// given or with ".exe"; process creation would search this program's own
// folders instead.
std::wstring find_program(const std::string& shell, const EnvList& env) {
  const std::wstring name = to_wide(shell);
  if (name.empty()) return {};
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
  const std::string* path = find_env(env, "Path", NameRule::CaseInsensitive);
  if (!path) return {};
  const std::wstring dirs = to_wide(*path);
  const bool has_extension = name.find(L'.') != std::wstring::npos;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(L';', start);
    if (end == std::wstring::npos) end = dirs.size();
    std::wstring dir = dirs.substr(start, end - start);
    start = end + 1;
    std::erase(dir, L'"');
    if (dir.empty()) continue;
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    for (const std::wstring& candidate : {dir + name, has_extension ? std::wstring() : dir + name + L".exe"}) {
      if (candidate.empty()) continue;
      const DWORD attributes = ::GetFileAttributesW(candidate.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return candidate;
    }
  }
  return {};
}

// The environment block CreateProcessW takes: "name=value" strings in
// UTF-16, sorted by name without regard to case, as Windows keeps them.
std::wstring environment_block(const EnvList& env) {
  std::vector<std::pair<std::wstring, std::wstring>> vars;
  vars.reserve(env.size());
  for (const auto& [name, value] : env) {
    if (name.empty()) continue;
    vars.emplace_back(to_wide(name), to_wide(value));
  }
  std::stable_sort(vars.begin(), vars.end(), [](const auto& a, const auto& b) {
    return ::CompareStringOrdinal(a.first.data(), static_cast<int>(a.first.size()), b.first.data(),
                                  static_cast<int>(b.first.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& [name, value] : vars) {
    block += name;
    block += L'=';
    block += value;
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// A pseudo console, closed when it goes out of scope.
class PseudoConsole {
 public:
  PseudoConsole() = default;
  explicit PseudoConsole(HPCON handle) : handle_(handle) {}
  ~PseudoConsole() { reset(); }
  PseudoConsole(PseudoConsole&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  PseudoConsole& operator=(PseudoConsole&&) = delete;
  HPCON get() const { return handle_; }
  void reset() {
    if (handle_ != nullptr) ::ClosePseudoConsole(handle_);
    handle_ = nullptr;
  }

 private:
  HPCON handle_ = nullptr;
};

// Waits, for at most kTreeEndMs, until no process of the job is left (the
// shell alone where the job cannot say).
void wait_for_empty_job(HANDLE job, HANDLE shell) {
  const ULONGLONG end = ::GetTickCount64() + kTreeEndMs;
  for (;;) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr)) {
      ::WaitForSingleObject(shell, kTreeEndMs);
      return;
    }
    if (info.ActiveProcesses == 0 || ::GetTickCount64() >= end) return;
    ::Sleep(5);
  }
}

COORD console_size(uint16_t rows, uint16_t cols) {
  const auto cells = [](uint16_t n) { return static_cast<SHORT>(std::clamp<int>(n, 1, SHRT_MAX)); };
  return COORD{cells(cols), cells(rows)};
}

class ConPtySession final : public TermSession {
 public:
  ConPtySession(uint32_t pid, Handle process, Handle job, PseudoConsole console, std::unique_ptr<ConsoleInput> input,
                Handle wake, std::shared_ptr<OutputGate> gate, std::thread reader)
      : pid_(pid),
        process_(std::move(process)),
        job_(std::move(job)),
        console_(std::move(console)),
        input_(std::move(input)),
        wake_(std::move(wake)),
        gate_(std::move(gate)),
        reader_(std::move(reader)) {}
  ~ConPtySession() override { close(); }

  std::optional<uint32_t> process_id() const override { return pid_; }

  TermInput& input() override { return *input_; }

  Status resize(uint16_t rows, uint16_t cols) override {
    const HRESULT hr = ::ResizePseudoConsole(console_.get(), console_size(rows, cols));
    if (FAILED(hr)) return Error{os_error_text(static_cast<int>(hr))};
    return ok_status();
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    // Silence first: whatever the dying tree prints, and the end of the
    // stream, belong to a session nobody shows any more.
    gate_->close();
    ::TerminateJobObject(job_.get(), 1);
    wait_for_empty_job(job_.get(), process_.get());
    // The reader keeps draining the output meanwhile: before Windows 11
    // 24H2, closing the console waits until its last output has been read.
    console_.reset();
    ::SetEvent(wake_.get());
    if (reader_.joinable()) reader_.join();
    job_ = Handle();  // KILL_ON_JOB_CLOSE: anything that joined the job late ends too
  }

 private:
  uint32_t pid_;
  Handle process_;
  Handle job_;
  PseudoConsole console_;
  std::unique_ptr<ConsoleInput> input_;
  Handle wake_;
  std::shared_ptr<OutputGate> gate_;
  std::thread reader_;
  bool closed_ = false;
};

}  // namespace

std::string system_cmd_path() {
  wchar_t dir[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "cmd.exe";
  return to_utf8(std::wstring(dir, n) + L"\\cmd.exe");
}

std::string ConPtyTerminal::login_shell(const EnvList&) const { return shell_; }

Result<std::unique_ptr<TermSession>> ConPtyTerminal::open(const TermOptions& options, EventSink& events) {
  auto input_pipe = console_pipe(true);
  if (!input_pipe) return Error{"openpty failed: " + input_pipe.error()};
  auto output_pipe = console_pipe(false);
  if (!output_pipe) return Error{"openpty failed: " + output_pipe.error()};
  HPCON raw = nullptr;
  const HRESULT made = ::CreatePseudoConsole(console_size(options.rows, options.cols), input_pipe->console.get(),
                                             output_pipe->console.get(), 0, &raw);
  if (FAILED(made)) return Error{"openpty failed: " + os_error_text(static_cast<int>(made))};
  PseudoConsole console(raw);
  // The console holds its own copies of its ends.
  input_pipe->console = Handle();
  output_pipe->console = Handle();
  // On every failure below, the output's reading end goes before the
  // console: a console that cannot write its last output then does not wait.
  const auto fail = [&](std::string text) -> Result<std::unique_ptr<TermSession>> {
    output_pipe->ours = Handle();
    console.reset();
    return Error{std::move(text)};
  };

  const std::wstring program = find_program(options.shell, options.env);
  if (program.empty()) return fail("shell spawn failed: " + os_error_text(ERROR_FILE_NOT_FOUND));
  std::wstring command_line = L"\"" + program + L"\"";
  std::wstring environment = environment_block(options.env);
  std::wstring dir = options.working_dir.native();
  if (dir.empty()) {
    if (const auto* home = find_env(options.env, "USERPROFILE", NameRule::CaseInsensitive)) dir = to_wide(*home);
  }

  SIZE_T list_bytes = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_bytes);
  std::vector<unsigned char> list_memory(list_bytes);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &list_bytes))
    return fail("shell spawn failed: " + os_error_text());
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { ::DeleteProcThreadAttributeList(list); }
  } list_guard{list};
  if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console.get(), sizeof(HPCON), nullptr,
                                   nullptr))
    return fail("shell spawn failed: " + os_error_text());

  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return fail("shell spawn failed: " + os_error_text());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return fail("shell spawn failed: " + os_error_text());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList = list;
  PROCESS_INFORMATION info{};
  // Suspended until it is in the job, so that nothing it starts escapes.
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
                        environment.data(), dir.empty() ? nullptr : dir.c_str(), &startup.StartupInfo, &info))
    return fail("shell spawn failed: " + os_error_text());
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    const std::string text = os_error_text();
    ::TerminateProcess(process.get(), 1);
    return fail("shell spawn failed: " + text);
  }
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const std::string text = os_error_text();
    ::TerminateJobObject(job.get(), 1);
    return fail("shell spawn failed: " + text);
  }
  thread = Handle();

  Handle wake = new_event(true);
  if (!wake) {
    const std::string text = os_error_text();
    ::TerminateJobObject(job.get(), 1);
    return fail("pty reader failed: " + text);
  }
  Handle writer_wake = new_event(false);
  Handle writer_done = new_event(true);
  if (!writer_wake || !writer_done) {
    const std::string text = os_error_text();
    ::TerminateJobObject(job.get(), 1);
    return fail("pty writer failed: " + text);
  }
  auto input =
      std::make_unique<ConsoleInput>(std::move(input_pipe->ours), std::move(writer_wake), std::move(writer_done));

  auto gate = std::make_shared<OutputGate>();
  std::thread reader;
  try {
    reader = std::thread([pipe = std::move(output_pipe->ours), shell = process.get(), wake_event = wake.get(), gate,
                          typed = options.typed,
                          &events]() { pump_console(pipe.get(), shell, wake_event, *gate, events, typed.get()); });
  } catch (const std::system_error& e) {
    ::TerminateJobObject(job.get(), 1);
    return fail(std::string("pty reader failed: ") + e.what());
  }
  return std::unique_ptr<TermSession>(
      std::make_unique<ConPtySession>(info.dwProcessId, std::move(process), std::move(job), std::move(console),
                                      std::move(input), std::move(wake), gate, std::move(reader)));
}

}  // namespace orv::win
