// The engine's SDK header, and the Windows headers it needs first.
#pragma once

#include <WebView2.h>
#include <objbase.h>

#include "platform/windows/wide.h"
