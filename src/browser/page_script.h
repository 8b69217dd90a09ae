// The script injected into every document of the browsing view, compiled in
// from page_script.js at build time.
#pragma once

#include <string_view>

namespace orv {

std::string_view page_script();

}  // namespace orv
