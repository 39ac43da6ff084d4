// The outputs of a batch: their names, the conflicts of inputs that would write the same ones,
// and the removal of those an earlier run left behind.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>

#include "batch/batch.h"
#include "common/text.h"
#include "driver/inputs.h"

namespace convrt::batch {

namespace fs = std::filesystem;

namespace {

std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The device and inode of the existing file `name`, through a symbolic link (`follow`) or of
// the link itself; false when there is nothing of that name.
bool identity(const std::string& name, bool follow,
              std::pair<unsigned long long, unsigned long long>& id, struct stat& st) {
  if (name.find('\0') != std::string::npos) return false;
  if ((follow ? ::stat(name.c_str(), &st) : ::lstat(name.c_str(), &st)) != 0) return false;
  id = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
  return true;
}

}  // namespace

OutputNames output_names(const std::string& input_path, const std::string& out_dir) {
  const fs::path input(input_path);
  const std::string base = input.filename().string();
  const std::string stem = base.substr(0, std::min<size_t>(8, base.size()));
  const fs::path dir = out_dir.empty() ? input.parent_path() : fs::path(out_dir);
  auto at = [&](const std::string& name) { return (dir / name).string(); };
  return {at(table_name(base)), at(stem + ".LST"), at(stem + ".EMP"), at(stem + ".csv"),
          at(stem + ".xlsx")};
}

void refuse_clashes(std::vector<Input>& inputs, const std::string& out_dir) {
  // The output folder and the first 8 characters in lower case -> the input that takes them.
  std::map<std::string, std::string> owner;
  std::map<std::string, std::string> folder_keys;  // folder path -> its identity
  for (Input& in : inputs) {
    if (!in.refusal.empty()) continue;
    const fs::path p(in.path);
    NameCheck name{};
    if (!name_refusal(p.filename().string(), name).empty()) continue;
    const std::string folder = out_dir.empty() ? p.parent_path().string() : out_dir;
    auto known = folder_keys.find(folder);
    if (known == folder_keys.end()) known = folder_keys.emplace(folder, folder_key(folder)).first;
    const std::string key = known->second + "/" + ascii_lower(p.filename().string().substr(0, 8));
    const auto [it, fresh] = owner.emplace(key, in.path);
    if (fresh) continue;
    in.refusal = "same station-month as " + it->second + ": both would write " +
                 output_names(it->second, out_dir).table + " and the other outputs of that name";
    in.refusal_outcome = Outcome::kConflict;
  }
}

PosixRemover::PosixRemover(const std::vector<Input>& inputs) {
  input_paths_.reserve(inputs.size());
  for (const Input& in : inputs) input_paths_.push_back(in.path);
}

const std::set<PosixRemover::Identity>& PosixRemover::input_identities() {
  std::call_once(inputs_looked_at_, [this] {
    for (const std::string& path : input_paths_) {
      Identity id;
      struct stat st;
      if (identity(path, true, id, st)) inputs_.insert(id);
    }
  });
  return inputs_;
}

bool PosixRemover::may_exist(const std::string& name) {
  const fs::path p(name);
  const std::string folder = p.parent_path().string();
  const std::lock_guard<std::mutex> lock(folders_mutex_);
  auto it = folders_.find(folder);
  if (it == folders_.end()) {
    std::optional<std::unordered_set<std::string>> entries;
    if (DIR* d = ::opendir(folder.empty() ? "." : folder.c_str())) {
      entries.emplace();
      for (;;) {
        errno = 0;
        // NOLINTNEXTLINE(concurrency-mt-unsafe): this folder's stream is read by one thread only
        const dirent* e = ::readdir(d);
        if (e == nullptr) break;
        entries->insert(ascii_lower(e->d_name));
      }
      if (errno != 0) entries.reset();  // a listing cut short proves nothing absent
      ::closedir(d);
    }
    it = folders_.emplace(folder, std::move(entries)).first;
  }
  return !it->second || it->second->count(ascii_lower(p.filename().string())) != 0;
}

Remover::Status PosixRemover::remove_stale(const std::string& name,
                                           const std::vector<std::string>& keep,
                                           std::string& error) {
  Identity own, target{~0ull, ~0ull};
  struct stat st;
  if (name.find('\0') != std::string::npos) return Status::kAbsent;
  if (!may_exist(name)) return Status::kAbsent;
  if (::lstat(name.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Status::kAbsent;
    error = errno_text(errno);
    return Status::kFailed;
  }
  own = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
  if (S_ISLNK(st.st_mode)) {
    struct stat to;
    // A link to a folder or a device is left alone; a dangling link is removed.
    if (identity(name, true, target, to) && !S_ISREG(to.st_mode)) return Status::kKept;
  } else if (!S_ISREG(st.st_mode)) {
    return Status::kKept;
  } else {
    target = own;
  }
  const std::set<Identity>& inputs = input_identities();
  if (inputs.count(own) != 0 || inputs.count(target) != 0) return Status::kKept;
  for (const std::string& k : keep) {
    Identity id;
    struct stat ks;
    if (identity(k, true, id, ks) && (id == own || id == target)) return Status::kKept;
  }
  if (::unlink(name.c_str()) != 0) {
    if (errno == ENOENT) return Status::kAbsent;
    error = errno_text(errno);
    return Status::kFailed;
  }
  return Status::kRemoved;
}

}  // namespace convrt::batch
