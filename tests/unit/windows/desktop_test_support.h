// What the tray's and the shortcuts' tests under Wine share: windows as plain
// state, the application, and a turn of the message loop.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "../support.h"
#include "platform/windows/wide.h"

namespace orv::win::test_support {

using Calls = std::vector<std::string>;

using test::FakeApp;
using test::FakeWindows;

inline void pump() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

}  // namespace orv::win::test_support
