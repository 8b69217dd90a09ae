#include "platform/windows/process_windows.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/files.h"
#include "core/os.h"
#include "core/os_error.h"
#include "harness/windows_cmdline.h"
#include "platform/windows/stream_windows.h"
#include "platform/windows/wide.h"

namespace orv::win {

namespace {

// One launch: its process and the job that holds its whole tree.
struct Launch {
  Handle process;
  Handle job;
  bool killed = false;  // its job was ended while the process still ran
};

}  // namespace

// Launches not reaped yet. An entry leaves only when its launch is reaped
// (or end_all takes it); its job closes with it.
struct WindowsProcessLauncher::Registry {
  std::mutex mutex;
  std::map<DWORD, std::shared_ptr<Launch>> launches;
  bool ending = false;
};

namespace {

using Registry = WindowsProcessLauncher::Registry;

std::wstring system_cmd() {
  wchar_t system[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L"C:\\Windows\\System32\\cmd.exe";
  return std::wstring(system, n) + L"\\cmd.exe";
}

// A NUL device handle the child can inherit.
Result<Handle> null_device(bool for_reading) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle h(::CreateFileW(L"NUL", for_reading ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inherit, OPEN_EXISTING, 0, nullptr));
  if (!h) return Error{os_error_text()};
  return h;
}

// The file a bare program name runs: the one search of Path, which the CLI's
// identity (program_file) names too.
std::optional<std::string> path_file(std::string_view name) {
  return find_on_windows_path(name, os::env("PATH").value_or(""), os::env("PATHEXT").value_or(""));
}

// The file a program name names: a path with a folder as it stands (relative
// to the working folder), a bare name through Path.
std::optional<std::string> program_file(std::string_view program, const std::filesystem::path& working_dir) {
  const bool has_folder = program.find_first_of("\\/:") != std::string_view::npos;
  if (!has_folder) return path_file(program);
  if (is_full_windows_path(program)) return std::string(program);
  std::filesystem::path base = working_dir.empty() ? std::filesystem::current_path() : working_dir;
  return to_utf8((base / files::path_from_utf8(program)).native());
}

// What the process started and what it runs: the application and its line.
struct Command {
  std::wstring application;
  std::wstring line;
};

Result<Command> command_for(std::string_view program, const std::vector<std::string>& args,
                            const std::filesystem::path& working_dir) {
  const auto file = program_file(program, working_dir);
  if (!file) return Command{system_cmd(), L"cmd /D /C exit 127"};
  if (cmd_target_of(*file) == CmdTarget::Batch) {
    auto line = windows_command_line(*file, CmdTarget::Batch, args);
    if (!line) return std::move(line).take_error();
    return Command{system_cmd(), to_wide(*line)};
  }
  std::string line = windows_quote_arg(*file);
  for (const auto& arg : args) line += " " + windows_quote_arg(arg);
  return Command{to_wide(*file), to_wide(line)};
}

// Waits until no process of the job runs, for a while at most.
void wait_job_empty(HANDLE job) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr)) return;
    if (info.ActiveProcesses == 0 || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void end_launch(Launch& launch) {
  if (::WaitForSingleObject(launch.process.get(), 0) == WAIT_TIMEOUT) launch.killed = true;
  ::TerminateJobObject(launch.job.get(), 1);
  ::WaitForSingleObject(launch.process.get(), 5000);
  wait_job_empty(launch.job.get());
}

std::shared_ptr<Launch> find(Registry& reg, ProcessId pid) {
  std::lock_guard lock(reg.mutex);
  const auto it = reg.launches.find(pid);
  return it == reg.launches.end() ? nullptr : it->second;
}

Error no_launch() { return Error{os_error_text(ERROR_INVALID_PARAMETER)}; }

struct AttributeList {
  std::vector<char> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  ~AttributeList() {
    if (list) ::DeleteProcThreadAttributeList(list);
  }
};

}  // namespace

WindowsProcessLauncher::WindowsProcessLauncher() : registry_(std::make_shared<Registry>()) {}

WindowsProcessLauncher::~WindowsProcessLauncher() = default;

Result<ChildProcess> WindowsProcessLauncher::launch(std::string_view program, const std::vector<std::string>& args,
                                                    const LaunchOptions& options) {
  if (program.empty() || program.front() == '-') return Error{"not a program name: " + std::string(program)};
  {
    std::lock_guard lock(registry_->mutex);
    if (registry_->ending) return Error{"the program is ending"};
  }
  auto command = command_for(program, args, options.working_dir);
  if (!command) return std::move(command).take_error();

  Stream in, out, err;
  Handle child_in, child_out, child_err;
  if (options.pipe_stdin) {
    auto p = make_child_pipe(ChildEnd::Reads);
    if (!p) return std::move(p).take_error();
    in = std::move(p->ours);
    child_in = std::move(p->theirs);
  } else {
    auto h = null_device(true);
    if (!h) return std::move(h).take_error();
    child_in = std::move(h).value();
  }
  {
    auto p = make_child_pipe(ChildEnd::Writes);
    if (!p) return std::move(p).take_error();
    out = std::move(p->ours);
    child_out = std::move(p->theirs);
  }
  if (options.capture_stderr) {
    auto p = make_child_pipe(ChildEnd::Writes);
    if (!p) return std::move(p).take_error();
    err = std::move(p->ours);
    child_err = std::move(p->theirs);
  } else {
    auto h = null_device(false);
    if (!h) return std::move(h).take_error();
    child_err = std::move(h).value();
  }

  // Only the three standard handles go to the child, whatever else this
  // program holds that could be inherited.
  HANDLE inherited[3] = {child_in.get(), child_out.get(), child_err.get()};
  AttributeList attributes;
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  attributes.storage.resize(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.storage.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return Error{os_error_text()};
  attributes.list = list;
  if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                   nullptr)) {
    return Error{os_error_text()};
  }

  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return Error{os_error_text()};
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return Error{os_error_text()};
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_in.get();
  startup.StartupInfo.hStdOutput = child_out.get();
  startup.StartupInfo.hStdError = child_err.get();
  startup.lpAttributeList = list;
  const std::wstring dir = options.working_dir.native();
  PROCESS_INFORMATION started{};
  // Suspended until it is in the job, so that nothing it starts escapes it.
  if (!::CreateProcessW(command->application.c_str(), command->line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT,
                        nullptr, dir.empty() ? nullptr : dir.c_str(), &startup.StartupInfo, &started)) {
    return Error{os_error_text()};
  }
  Handle process(started.hProcess);
  const Handle thread(started.hThread);
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    const std::string text = os_error_text();
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
    return Error{text};
  }
  // The child's ends are its own now; ours close, so that its end of each
  // pipe is the last and its exit ends our reads.
  child_in = Handle();
  child_out = Handle();
  child_err = Handle();

  auto entry = std::make_shared<Launch>();
  entry->process = std::move(process);
  entry->job = std::move(job);
  {
    std::lock_guard lock(registry_->mutex);
    if (registry_->ending) {
      // end_all came between the check and now: this launch goes too.
      ::TerminateJobObject(entry->job.get(), 1);
      return Error{"the program is ending"};
    }
    registry_->launches[started.dwProcessId] = entry;
  }
  ::ResumeThread(thread.get());
  return ChildProcess(*this, started.dwProcessId, std::move(in), std::move(out), std::move(err));
}

void WindowsProcessLauncher::end_tree(ProcessId pid) {
  if (const auto launch = find(*registry_, pid)) end_launch(*launch);
}

void WindowsProcessLauncher::end_all() {
  std::map<DWORD, std::shared_ptr<Launch>> all;
  {
    std::lock_guard lock(registry_->mutex);
    registry_->ending = true;
    all.swap(registry_->launches);
  }
  for (auto& [_, launch] : all) end_launch(*launch);
}

std::vector<ProcessId> WindowsProcessLauncher::running() const {
  std::lock_guard lock(registry_->mutex);
  std::vector<ProcessId> out;
  for (const auto& [pid, _] : registry_->launches) out.push_back(pid);
  return out;
}

Result<bool> WindowsProcessLauncher::wait_exit(ProcessId pid,
                                               std::optional<std::chrono::steady_clock::duration> limit) {
  const auto launch = find(*registry_, pid);
  if (!launch) return no_launch();
  DWORD ms = INFINITE;
  if (limit) {
    const long long wanted = std::chrono::ceil<std::chrono::milliseconds>(std::max(*limit, limit->zero())).count();
    ms = static_cast<DWORD>(std::min<long long>(wanted, INFINITE - 1));
  }
  switch (::WaitForSingleObject(launch->process.get(), ms)) {
    case WAIT_OBJECT_0:
      return true;
    case WAIT_TIMEOUT:
      return false;
    default:
      return Error{os_error_text()};
  }
}

Result<ExitStatus> WindowsProcessLauncher::reap(ProcessId pid) {
  const auto launch = find(*registry_, pid);
  if (!launch) return no_launch();
  if (::WaitForSingleObject(launch->process.get(), INFINITE) != WAIT_OBJECT_0) return Error{os_error_text()};
  DWORD code = 0;
  const bool got = ::GetExitCodeProcess(launch->process.get(), &code);
  const std::string text = got ? std::string() : os_error_text();
  {
    std::lock_guard lock(registry_->mutex);
    const auto it = registry_->launches.find(pid);
    // end_all took it meanwhile: the owner's wait fails, as the interface says.
    if (it == registry_->launches.end() || it->second != launch) return no_launch();
    registry_->launches.erase(it);
  }
  if (!got) return Error{text};
  // A process its job ended has no exit code of its own: it was killed.
  if (launch->killed) return ExitStatus{};
  return ExitStatus{static_cast<int>(code)};
}

void WindowsProcessLauncher::release(ProcessId pid) {
  const auto launch = find(*registry_, pid);
  if (!launch) return;
  const auto forget = [](Registry& reg, ProcessId id, const std::shared_ptr<Launch>& which) {
    std::lock_guard lock(reg.mutex);
    const auto it = reg.launches.find(id);
    if (it != reg.launches.end() && it->second == which) reg.launches.erase(it);
  };
  if (::WaitForSingleObject(launch->process.get(), 0) != WAIT_TIMEOUT) {
    forget(*registry_, pid, launch);
    return;
  }
  // Still running: it goes on, and is forgotten once it exits. The thread
  // shares the registry, so it may outlive the launcher.
  std::thread([registry = registry_, pid, launch, forget] {
    ::WaitForSingleObject(launch->process.get(), INFINITE);
    forget(*registry, pid, launch);
  }).detach();
}

std::optional<std::filesystem::path> WindowsProcessLauncher::program_file(std::string_view name) const {
  if (name.find_first_of("\\/:") != std::string_view::npos) return std::nullopt;
  const auto file = path_file(name);
  if (!file) return std::nullopt;
  return files::path_from_utf8(*file);
}

}  // namespace orv::win
