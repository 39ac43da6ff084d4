// The version of the programs, shown by --version.
#pragma once

namespace convrt {

inline constexpr const char* kVersion = "1.0.0";

}  // namespace convrt
