// The "other" process of the single-instance tests:
//   instance_probe claim APP WAIT_MS ARGS...  claims the instance with ARGS,
//                                             waiting at most WAIT_MS, and
//                                             exits with the role: 0 handed
//                                             over, 10 running, 11 not
//                                             answering, 12 an error
//   instance_probe hold APP                   claims it, writes "ready" and
//                                             a line break to standard
//                                             output and answers hand-overs
//                                             until it is ended
//   instance_probe mute APP                   the same, but never runs a
//                                             message loop: its window never
//                                             answers
//   instance_probe lock APP                   takes the instance's mutex
//                                             alone, with no window, writes
//                                             "ready" and sleeps
#include "platform/windows/wide.h"
// after windows.h
#include <shellapi.h>

#include <iostream>
#include <string>
#include <vector>

#include "platform/windows/single_instance_windows.h"

namespace {

using orv::win::SingleInstance;

void say_ready() {
  const std::string line = "ready\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

int hold(SingleInstance& instance, bool answer) {
  auto role = instance.claim({}, std::chrono::milliseconds(0));
  if (!role || *role != SingleInstance::Role::Running) return 20;
  instance.listen([](const orv::Json&) {});
  say_ready();
  if (!answer) {
    ::Sleep(INFINITE);
    return 0;
  }
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 3) return 90;
  const std::wstring mode = argv[1];
  const std::string app_id = orv::win::to_utf8(argv[2]);
  SingleInstance instance(app_id);
  if (mode == L"claim" && argc >= 4) {
    std::vector<std::string> args;
    for (int i = 4; i < argc; ++i) args.push_back(orv::win::to_utf8(argv[i]));
    auto role = instance.claim(args, std::chrono::milliseconds(_wtoi(argv[3])));
    if (!role) {
      std::cerr << role.error() << "\n";
      return 12;
    }
    switch (*role) {
      case SingleInstance::Role::HandedOver:
        return 0;
      case SingleInstance::Role::Running:
        return 10;
      case SingleInstance::Role::NotAnswering:
        return 11;
    }
    return 13;
  }
  if (mode == L"hold") return hold(instance, true);
  if (mode == L"mute") return hold(instance, false);
  if (mode == L"lock") {
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, SingleInstance::mutex_name(app_id).c_str());
    if (mutex == nullptr || ::WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return 21;
    say_ready();
    ::Sleep(INFINITE);
    return 0;
  }
  return 96;
}
