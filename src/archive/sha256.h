// SHA-256 for the archive code, which names it in its own namespace; the implementation is
// shared with the output folders' manifests.
#pragma once

#include "common/sha256.h"

namespace convrt::archive {

using convrt::Sha256;
using convrt::sha256_hex;

}  // namespace convrt::archive
