// One snapshot of the archive for a run that reads it from several threads: the run's own read
// session, and readers of their own for the workers over that same snapshot where the store can
// give them.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "store/store.h"

namespace convrt::store {

class SharedSnapshot {
 public:
  virtual ~SharedSnapshot() = default;
  // The run's read session: every read sees what was committed before the snapshot was taken.
  virtual ReadSession& session() = 0;
  // `count` readers, one per worker thread, into `out`, each seeing what session() sees;
  // `shared` tells whether they do. When the store cannot open the snapshot once more (it was
  // asked for no workers, or something was committed between the taking of the snapshot and
  // the opening of the readers), `shared` is false, `out` empty and every read goes through
  // session(), which reads the same state on one thread. A failure to open or read a reader
  // gives an outcome whose message names the archive and the reason.
  virtual Outcome workers(std::size_t count, std::vector<std::unique_ptr<ReadSession>>& out,
                          bool& shared) = 0;
};

}  // namespace convrt::store
