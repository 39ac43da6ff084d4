// The points where a command that holds a snapshot of the archive lets a test act.
#pragma once

#include <functional>
#include <string_view>

namespace convrt::archive {

// A test seam: commands call pause_point("info"), ("export"), ("check"), ("report"),
// ("indices"), ("normals") once their snapshot is held and part of it read, and the hook set
// here runs there (on the command's thread), so that a test can commit a change from another
// connection in the middle of a run.
// No hook is set in the programs; an empty function clears it.
void set_pause_hook(std::function<void(std::string_view point)> hook);
void pause_point(std::string_view point);

}  // namespace convrt::archive
