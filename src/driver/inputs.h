// The finding of month files: the inputs named on a command line, the folders walked for
// month files, and the refusal of anything that is not a regular file, shared by the batch
// converter and the archive's load.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "driver/unattended.h"

namespace convrt {

// One input of a batch (or of a load). An input with a refusal is not converted: it ends with
// `refusal_outcome` and the refusal as its message.
struct Input {
  std::string path;
  std::string refusal;
  Outcome refusal_outcome = Outcome::kSkipped;
};

// True when a file found in a folder is taken as a month file: a name of 12 characters, "S" or
// "s" first and ".DAT" in characters 9 to 12 in any letter case. Such a file is an input even
// when the converter's exact check refuses it (so that it is reported); any other file in a
// folder is not looked at.
bool looks_like_month_file(std::string_view basename);

// Why `path` is not read as an input: empty for a regular file (or a symbolic link to one),
// else "no such file or folder", or what it is ("a FIFO, not a regular file; not read", "a
// symbolic link to a character device, ...", "a symbolic link to nothing (dangling)", "a loop
// of symbolic links"). Looks at the path only; never opens it.
std::string regular_file_refusal(const std::string& path);

// Opens `path` for reading without waiting (a FIFO or a device would block) and keeps it only
// when it is a regular file, as fstat tells after the open. The descriptor, or -1 with errno
// set (EINVAL for a file that is not regular).
int open_regular(const std::string& path);

// As open_regular, but the descriptor stays in non-blocking mode, which saves two system calls
// a file: read it through read_regular.
int open_regular_nonblocking(const std::string& path);

// Reads up to `n` bytes from `fd` into `buf`: the count, 0 at the end, -1 with errno set on a
// read error. A read that was interrupted is made again, and so is one that would wait (a
// descriptor of open_regular_nonblocking), once the descriptor is made blocking.
long read_regular(int fd, char* buf, size_t n);

// The inputs named by `paths`: a file is an input as it is; a folder is walked recursively for
// month files (see looks_like_month_file), following no symbolic links to folders. A path that
// does not exist or cannot be walked becomes an input refused as skipped, and so does a path,
// or an entry with a month file's name, that is not a regular file (regular_file_refusal). The
// result is sorted by path, and a file reached twice (through two paths to its folder) is kept
// once, at its first path; two hard links of one file under two names are two inputs.
std::vector<Input> collect_inputs(const std::vector<std::string>& paths);

// The identity of a folder on disk ("device:inode"), or "path " and its normalized path when
// it cannot be looked at; an empty path is the current folder. Two spellings of one folder give
// one identity.
std::string folder_key(const std::filesystem::path& folder);

}  // namespace convrt
