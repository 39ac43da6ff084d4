// The environment of the process, read in one place.
#include "common/environment.h"

#include <cstdlib>

namespace convrt {

std::string environment_text(const char* name) {
  // getenv races only with a change of the environment, and nothing in these programs sets,
  // puts or clears a variable: every thread only reads it.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace convrt
