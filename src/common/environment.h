// The environment of the process, read in one place.
#pragma once

#include <string>

namespace convrt {

// The value of the environment variable `name`; "" when it is not set (an empty value and no
// value are one to every caller). Never fails.
std::string environment_text(const char* name);

}  // namespace convrt
