// The manifest of an output folder: written as JSON, read back with a small parser that takes
// only what a manifest holds, and the rules by which a run may write the folder.
#include "common/manifest.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <system_error>

#include "common/atomic_file.h"
#include "common/posix_platform.h"
#include "common/sha256.h"
#include "common/text.h"

namespace convrt {

namespace {

namespace fs = std::filesystem;

// A manifest larger than this is not one of ours: ours list a few files per station, some
// hundred bytes each, and reading one costs some twenty times its size.
constexpr std::size_t kMaxManifestBytes = 8u << 20;
// Nesting deeper than this is not one of ours either (and would cost stack).
constexpr int kMaxDepth = 8;

// A JSON text literal of `text` (escape_bytes first, so the result is ASCII).
std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : escape_bytes(text)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A parsed JSON value: only what the reader needs.
struct Json {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  Type type = Type::kNull;
  bool boolean = false;
  std::string text;  // a string's bytes, or a number as written
  std::vector<Json> items;
  // An object's members: names[i] names values[i]. (Two lists, as a list of pairs of a name
  // and a Json is a pair of an incomplete type here, which clang refuses.)
  std::vector<std::string> names;
  std::vector<Json> values;

  const Json* member(std::string_view key) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == key) return &values[i];
    }
    return nullptr;
  }
};

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  bool document(Json& v, std::string& error) {
    if (!value(v, 0)) {
      error = error_ + " at byte " + std::to_string(at_);
      return false;
    }
    blanks();
    if (at_ != s_.size()) {
      error = "text after the end at byte " + std::to_string(at_);
      return false;
    }
    return true;
  }

 private:
  bool fail(const char* what) {
    error_ = what;
    return false;
  }

  void blanks() {
    while (at_ < s_.size() &&
           (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t')) {
      ++at_;
    }
  }

  bool literal(std::string_view word) {
    if (s_.substr(at_, word.size()) != word) return fail("not JSON");
    at_ += word.size();
    return true;
  }

  bool value(Json& v, int depth) {
    if (depth > kMaxDepth) return fail("nested too deeply");
    blanks();
    if (at_ >= s_.size()) return fail("unexpected end");
    const char c = s_[at_];
    if (c == '{') return object(v, depth);
    if (c == '[') return array(v, depth);
    if (c == '"') {
      v.type = Json::Type::kString;
      return string(v.text);
    }
    if (c == 't' || c == 'f') {
      v.type = Json::Type::kBool;
      v.boolean = c == 't';
      return literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') return literal("null");
    if (c == '-' || (c >= '0' && c <= '9')) {
      v.type = Json::Type::kNumber;
      const std::size_t from = at_;
      while (at_ < s_.size() && std::strchr("+-.eE0123456789", s_[at_]) != nullptr) ++at_;
      v.text = s_.substr(from, at_ - from);
      return true;
    }
    return fail("not JSON");
  }

  bool string(std::string& out) {
    ++at_;  // the opening quote
    for (;;) {
      if (at_ >= s_.size()) return fail("unterminated string");
      const char c = s_[at_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= s_.size()) return fail("unterminated string");
      const char e = s_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          if (at_ + 4 > s_.size()) return fail("bad \\u escape");
          unsigned code = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = s_[at_++];
            code <<= 4;
            if (h >= '0' && h <= '9') {
              code |= static_cast<unsigned>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
              code |= static_cast<unsigned>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
              code |= static_cast<unsigned>(h - 'A' + 10);
            } else {
              return fail("bad \\u escape");
            }
          }
          // Only a manifest's own texts matter, which are ASCII; anything else stands in as a
          // byte that no name of ours holds.
          out += code < 0x80 ? static_cast<char>(code) : '\x7f';
          break;
        }
        default:
          return fail("bad escape in a string");
      }
    }
  }

  bool array(Json& v, int depth) {
    v.type = Json::Type::kArray;
    ++at_;
    blanks();
    if (at_ < s_.size() && s_[at_] == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      Json item;
      if (!value(item, depth + 1)) return false;
      v.items.push_back(std::move(item));
      blanks();
      if (at_ >= s_.size()) return fail("unexpected end");
      const char c = s_[at_++];
      if (c == ']') return true;
      if (c != ',') return fail("expected , or ]");
    }
  }

  bool object(Json& v, int depth) {
    v.type = Json::Type::kObject;
    ++at_;
    blanks();
    if (at_ < s_.size() && s_[at_] == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      blanks();
      if (at_ >= s_.size() || s_[at_] != '"') return fail("expected a member name");
      std::string key;
      if (!string(key)) return false;
      blanks();
      if (at_ >= s_.size() || s_[at_++] != ':') return fail("expected :");
      Json member;
      if (!value(member, depth + 1)) return false;
      v.names.push_back(std::move(key));
      v.values.push_back(std::move(member));
      blanks();
      if (at_ >= s_.size()) return fail("unexpected end");
      const char c = s_[at_++];
      if (c == '}') return true;
      if (c != ',') return fail("expected , or }");
    }
  }

  std::string_view s_;
  std::size_t at_ = 0;
  std::string error_;
};

// A whole number of up to 19 digits.
std::optional<uint64_t> whole_number(const Json& v) {
  if (v.type != Json::Type::kNumber || v.text.empty() || v.text.size() > 19) return std::nullopt;
  uint64_t n = 0;
  for (const char c : v.text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

std::string text_of(const Json* v) {
  return v && v->type == Json::Type::kString ? v->text : std::string();
}

bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool hex64(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Opens the plain file `path` for reading (no link followed, no FIFO waited for); -1 with the
// reason in `error` when it cannot be opened or is no plain file. `st` is its status.
int open_plain_file(const std::string& path, struct stat& st, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    error = errno == ELOOP ? "it is a symbolic link" : errno_text(errno);
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "not a plain file";
    return -1;
  }
  return fd;
}

// Reads the whole plain file `path` (no link followed) of at most `limit` bytes.
bool read_plain_file(const std::string& path, std::size_t limit, std::string& bytes,
                     std::string& error) {
  struct stat st {};
  const int fd = open_plain_file(path, st, error);
  if (fd < 0) return false;
  if (static_cast<uint64_t>(st.st_size) > limit) {
    ::close(fd);
    error = "larger than " + std::to_string(limit >> 20) + " MiB";
    return false;
  }
  bytes.clear();
  return read_to_end(
      fd, std::size_t{1} << 16,
      [&](std::string_view piece) {
        bytes.append(piece);
        return true;
      },
      error);
}

}  // namespace

std::string utc_text(int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (::gmtime_r(&tt, &tm) == nullptr) return "";
  char buf[32];
  // A year too long for the buffer leaves it undefined: no time then.
  if (std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0) return "";
  return buf;
}

std::string manifest_json(const Manifest& m) {
  std::string j = "{\n";
  j += "  \"tool\": " + json_text(m.tool) + ",\n";
  j += "  \"version\": " + json_text(m.version) + ",\n";
  j += "  \"database\": {\"path\": " + json_text(m.database) +
       ", \"size\": " + std::to_string(m.database_size) +
       ", \"modified\": " + json_text(m.database_modified) + "},\n";
  j += "  \"selection\": {";
  for (std::size_t i = 0; i < m.selection.size(); ++i) {
    j += (i == 0 ? "" : ", ") + json_text(m.selection[i].first) + ": " +
         json_text(m.selection[i].second);
  }
  j += "},\n";
  j += "  \"run_at\": " + json_text(m.run_at) + ",\n";
  j += std::string("  \"complete\": ") + (m.complete ? "true" : "false") + ",\n";
  j += "  \"files\": [";
  for (std::size_t i = 0; i < m.files.size(); ++i) {
    const ManifestEntry& f = m.files[i];
    j += (i == 0 ? "\n" : ",\n");
    j += "    {\"name\": " + json_text(f.name);
    if (f.size)
      j += ", \"size\": " + std::to_string(*f.size) + ", \"sha256\": " + json_text(f.sha256);
    j += "}";
  }
  j += m.files.empty() ? "]\n" : "\n  ]\n";
  j += "}\n";
  return j;
}

bool parse_manifest(std::string_view text, Manifest& m, std::string& error) {
  Json root;
  if (!Parser(text).document(root, error)) return false;
  if (root.type != Json::Type::kObject) {
    error = "not a JSON object";
    return false;
  }
  m = Manifest{};
  const Json* tool = root.member("tool");
  if (!tool || tool->type != Json::Type::kString) {
    error = "no \"tool\"";
    return false;
  }
  m.tool = tool->text;
  m.version = text_of(root.member("version"));
  m.run_at = text_of(root.member("run_at"));
  if (const Json* db = root.member("database"); db && db->type == Json::Type::kObject) {
    m.database = text_of(db->member("path"));
    m.database_modified = text_of(db->member("modified"));
    if (const Json* size = db->member("size")) m.database_size = whole_number(*size).value_or(0);
  }
  if (const Json* sel = root.member("selection"); sel && sel->type == Json::Type::kObject) {
    for (std::size_t i = 0; i < sel->names.size(); ++i) {
      m.selection.emplace_back(sel->names[i], text_of(&sel->values[i]));
    }
  }
  if (const Json* c = root.member("complete"))
    m.complete = c->type == Json::Type::kBool && c->boolean;
  const Json* files = root.member("files");
  if (!files || files->type != Json::Type::kArray) {
    error = "no \"files\" list";
    return false;
  }
  for (const Json& f : files->items) {
    ManifestEntry e;
    e.name = text_of(f.member("name"));
    if (!plain_name(e.name)) {
      error = "a file name that is not a plain name in the folder: " + json_text(e.name);
      return false;
    }
    const Json* size = f.member("size");
    const Json* sha = f.member("sha256");
    if (size || sha) {
      e.size = size ? whole_number(*size) : std::nullopt;
      e.sha256 = text_of(sha);
      if (!e.size || !hex64(e.sha256)) {
        error = "a malformed size or SHA-256 of " + json_text(e.name);
        return false;
      }
    }
    m.files.push_back(std::move(e));
  }
  return true;
}

std::optional<std::string> database_file_in_folder_path(const std::string& dir,
                                                        const std::string& db, std::string& named) {
  // A folder made inside a side file's name would make a folder of that name, which leaves
  // SQLite unable to read the database.
  for (fs::path p = fs::path(dir); !p.empty(); p = p.parent_path()) {
    if (auto which = database_file_named(p.string(), db)) {
      named = p.string();
      return which;
    }
    if (p == p.parent_path()) break;  // the root
  }
  return std::nullopt;
}

bool file_digest(const std::string& path, uint64_t& size, std::string& sha256, std::string& error) {
  struct stat st {};
  const int fd = open_plain_file(path, st, error);
  if (fd < 0) return false;
  Sha256 hash;
  size = 0;
  if (!read_to_end(
          fd, std::size_t{1} << 18,
          [&](std::string_view piece) {
            hash.update(piece);
            size += piece.size();
            return true;
          },
          error)) {
    return false;
  }
  sha256 = hash.hex();
  return true;
}

OutputFolder::~OutputFolder() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool OutputFolder::claim(const std::vector<std::string>& names, const Manifest& header,
                         std::string& error) {
  const std::string shown = escape_bytes(dir_);
  const std::string nothing = "; nothing written";
  claimed_ = std::set<std::string>(names.begin(), names.end());
  earlier_.clear();
  struct stat st {};
  if (::lstat(dir_.c_str(), &st) != 0) {
    std::string reason;
    if (!make_folders(dir_, reason)) {
      error = "cannot create the output folder " + shown + ": " + reason;
      return false;
    }
  }
  // One run at a time: two runs into one folder would each take the other's files for its
  // own, and the manifest written last would disown the files of the other.
  if (lock_fd_ < 0) {
    lock_fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_fd_ >= 0 && ::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
      const bool held = errno == EWOULDBLOCK;
      ::close(lock_fd_);
      lock_fd_ = -1;
      if (held) {
        error = "another run is writing the output folder " + shown +
                "; wait for it to end or choose another folder" + nothing;
        return false;
      }
      // A file system without locks: the run goes on without the hold.
    }
    // A folder that cannot be opened (no folder, no permission) is refused below.
  }
  // The temporary names of this run's files and of the manifest.
  std::set<std::string> temporary_of = claimed_;
  temporary_of.insert(kManifestName);

  // The manifest, when there is one.
  const std::string manifest_path = dir_ + "/" + kManifestName;
  std::error_code ec;
  const fs::file_status manifest_status = fs::symlink_status(manifest_path, ec);
  const bool has_manifest = fs::exists(manifest_status);
  if (has_manifest) {
    std::string bytes, reason;
    Manifest old;
    if (!read_plain_file(manifest_path, kMaxManifestBytes, bytes, reason) ||
        !parse_manifest(bytes, old, reason)) {
      error = "the output folder " + shown + " holds a " + kManifestName +
              " that cannot be read (" + reason + "), so it is no folder of " + tool_ + nothing;
      return false;
    }
    if (old.tool != tool_) {
      error = "the output folder " + shown + " holds the output of " + escape_bytes(old.tool) +
              " (its " + kManifestName + "), not of " + tool_ + "; choose another folder" + nothing;
      return false;
    }
    // The manifest is no file of the run's: an entry of it (by hand) is not followed.
    for (ManifestEntry& e : old.files) {
      if (e.name != kManifestName) earlier_.push_back(std::move(e));
    }
  }
  std::map<std::string, const ManifestEntry*> listed;
  for (const ManifestEntry& e : earlier_) listed[e.name] = &e;
  for (const ManifestEntry& e : earlier_) temporary_of.insert(e.name);

  // Every entry of the folder: the manifest, its files, abandoned temporary files of ours, or
  // something of somebody else's.
  fs::directory_iterator it(dir_, ec);
  if (ec) {
    error = "cannot list the output folder " + shown + ": " + ec.message() + nothing;
    return false;
  }
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    const std::string path = dir_ + "/" + entry;
    if (entry == kManifestName) continue;
    std::string name;
    long pid = 0;
    if (parse_temporary_name(entry, name, pid) && temporary_of.contains(name)) continue;
    const auto in_manifest = listed.find(entry);
    if (in_manifest == listed.end()) {
      if (!has_manifest) {
        error = "the output folder " + shown + " is not empty and holds no " + kManifestName +
                " (" + escape_bytes(entry) + " is in it); " + tool_ +
                " writes only into a new or empty folder or one it wrote before" + nothing;
        return false;
      }
      if (claimed_.contains(entry)) {
        error = escape_bytes(path) + " stands in the output folder but was not written by " +
                tool_ + " (it is not in its " + kManifestName +
                "); move it away or choose another folder" + nothing;
        return false;
      }
      continue;  // somebody else's file: left alone
    }
    const ManifestEntry& e = *in_manifest->second;
    uint64_t size = 0;
    std::string sha, reason;
    if (!file_digest(path, size, sha, reason)) {
      error = escape_bytes(path) + " is no longer the file " + tool_ + " wrote (" + reason +
              "); move it away or choose another folder" + nothing;
      return false;
    }
    if (e.size && (size != *e.size || sha != e.sha256)) {
      error = escape_bytes(path) + " has changed since " + tool_ +
              " wrote it; move it away or choose another folder" + nothing;
      return false;
    }
  }
  if (ec) {
    error = "cannot list the output folder " + shown + ": " + ec.message() + nothing;
    return false;
  }

  abandoned_removed_ = remove_abandoned_temporary_files(dir_, temporary_of);
  // The files of the earlier run that this one does not claim keep their entries; the claimed
  // names are listed without a digest until the run completes.
  Manifest pending = header;
  pending.complete = false;
  pending.files.clear();
  for (const ManifestEntry& e : earlier_) {
    if (!claimed_.contains(e.name)) pending.files.push_back(e);
  }
  for (const std::string& name : names) pending.files.push_back(ManifestEntry{name, {}, {}});
  return write_manifest(pending, error);
}

bool OutputFolder::complete(const std::vector<std::string>& written, const Manifest& header,
                            int& removed, std::vector<std::string>& kept, std::string& error) {
  removed = 0;
  kept.clear();
  const std::set<std::string> now(written.begin(), written.end());
  for (const ManifestEntry& e : earlier_) {
    if (now.contains(e.name)) continue;
    const std::string path = dir_ + "/" + e.name;
    const std::string left = escape_bytes(path) + " is left in place: ";
    // Listed without a digest, the file is not known to be the tool's: a run that broke off
    // may not have written it, or the entry was written by hand. It stays, no longer listed.
    if (!e.size) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0) {
        kept.push_back(left +
                       "the earlier manifest lists it without its size and SHA-256, so it may "
                       "not be a file of an earlier run; remove it by hand if it is");
      }
      continue;
    }
    // Checked again: the file may have been changed or replaced while this run wrote.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) continue;  // gone already
    uint64_t size = 0;
    std::string sha, reason;
    if (!file_digest(path, size, sha, reason)) {
      kept.push_back(left + "it is no longer the file an earlier run wrote (" + reason + ")");
      continue;
    }
    if (size != *e.size || sha != e.sha256) {
      kept.push_back(left + "it has changed since an earlier run wrote it");
      continue;
    }
    if (::unlink(path.c_str()) != 0) {
      if (errno == ENOENT) continue;
      error = "cannot remove " + escape_bytes(path) + ": " + errno_text(errno);
      return false;
    }
    ++removed;
  }
  Manifest m = header;
  m.complete = true;
  m.files.clear();
  for (const std::string& name : written) {
    ManifestEntry e;
    e.name = name;
    uint64_t size = 0;
    std::string reason;
    if (!file_digest(dir_ + "/" + name, size, e.sha256, reason)) {
      error = "cannot read " + escape_bytes(dir_ + "/" + name) + " back for the " + kManifestName +
              ": " + reason;
      return false;
    }
    e.size = size;
    m.files.push_back(std::move(e));
  }
  std::sort(m.files.begin(), m.files.end(),
            [](const ManifestEntry& a, const ManifestEntry& b) { return a.name < b.name; });
  return write_manifest(m, error);
}

bool OutputFolder::write_manifest(const Manifest& m, std::string& error) {
  AtomicFile file;
  if (!file.open(dir_ + "/" + kManifestName, error)) return false;
  file.text() = manifest_json(m);
  return file.commit(error);
}

}  // namespace convrt
