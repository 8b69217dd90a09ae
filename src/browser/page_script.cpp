/*
 * Gives callers the embedded script without exposing the resource accessor.
 */
#include "browser/page_script.h"

namespace orv {
namespace resources {
std::string_view page_script_js();
}

std::string_view page_script() { return resources::page_script_js(); }

}  // namespace orv
