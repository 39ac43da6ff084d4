// One export file of a station streamed from a cursor: the rows go through a buffer into a
// file under a temporary name, which is renamed to its final name when complete.
#pragma once

#include <string>
#include <string_view>

#include "common/atomic_file.h"
#include "export/station_result.h"

namespace convrt::exporter {

// Writes `head`, then `line(text, row)` for every row of `cursor` (an HourCursor or a
// DayCursor, opened), into the file `path`. True with `path` added to r.files when the file
// is complete under its name. False with r.error set when the file cannot be created or
// written ("cannot create PATH: reason", "cannot write PATH: reason") or the cursor fails
// ("cannot read the WHAT of station N: reason"); nothing new stands under `path` then.
template <typename Cursor, typename Line>
bool write_station_file(Cursor& cursor, std::string_view what, int station, const std::string& path,
                        std::string_view head, StationResult& r, Line line) {
  AtomicFile file;
  if (!file.open(path, r.error)) return false;
  file.text() += head;
  typename Cursor::Row row;
  while (cursor.next(row)) {
    line(file.text(), row);
    if (!file.flush_if_full()) break;
  }
  if (!cursor.error().empty()) {
    r.error = "cannot read the " + std::string(what) + " of station " + std::to_string(station) +
              ": " + cursor.error();
    return false;
  }
  if (!file.commit(r.error)) return false;
  r.files.push_back(path);
  return true;
}

}  // namespace convrt::exporter
