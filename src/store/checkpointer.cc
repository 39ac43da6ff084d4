// Checkpoints of the write-ahead log on a thread of their own.
#include "store/checkpointer.h"

#include <sqlite3.h>

#include <algorithm>
#include <system_error>

namespace convrt::archive {

namespace {

// SQLite's own checkpoint threshold, in frames, given back to the writer at the end.
constexpr int kAutoCheckpointFrames = 1000;

}  // namespace

BackgroundCheckpointer::BackgroundCheckpointer(db::Database& writer, const std::string& path,
                                               int64_t log_bytes)
    : writer_(writer) {
  std::string error;
  const std::optional<int64_t> page = writer_.query_int("PRAGMA page_size", error);
  if (!page || *page <= 0) return;
  frames_limit_ = std::max<int64_t>(1, log_bytes / *page);
  // The connection reads once, so that it has the log open when it is asked to checkpoint it.
  if (!own_.open(path, db::Database::Mode::kReadWrite, 0, error) ||
      !own_.query_int("PRAGMA user_version", error)) {
    own_ = db::Database();
    return;
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    own_ = db::Database();
    return;
  }
  // Replaces SQLite's automatic checkpoint, which is itself a log hook.
  sqlite3_wal_hook(
      writer_.handle(),
      [](void* self, sqlite3*, const char*, int frames) {
        static_cast<BackgroundCheckpointer*>(self)->frames_ = frames;
        return SQLITE_OK;
      },
      this);
}

BackgroundCheckpointer::~BackgroundCheckpointer() {
  if (!active()) return;
  {
    const std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
  }
  cv_.notify_one();
  thread_.join();
  own_ = db::Database();
  sqlite3_wal_autocheckpoint(writer_.handle(), kAutoCheckpointFrames);
}

void BackgroundCheckpointer::after_commit() {
  if (!active()) return;
  if (frames_ < last_frames_) ++restarts_;
  last_frames_ = frames_;
  std::unique_lock<std::mutex> lock(m_);
  switch (state_) {
    case State::kIdle:
      if (frames_ < frames_limit_) return;
      state_ = State::kAsked;
      ++started_;
      lock.unlock();
      cv_.notify_one();
      return;
    case State::kAsked:
    case State::kRunning:
      return;
    case State::kDone:
      lock.unlock();
      // The frames written while the thread copied: few, so this is quick, and the log is then
      // wholly in the database, which lets the next transaction start it again.
      sqlite3_wal_checkpoint_v2(writer_.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                nullptr);
      lock.lock();
      state_ = State::kIdle;
      return;
  }
}

void BackgroundCheckpointer::run() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_);
      cv_.wait(lock, [this] { return stop_ || state_ == State::kAsked; });
      if (stop_) return;
      state_ = State::kRunning;
    }
    sqlite3_wal_checkpoint_v2(own_.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    const std::lock_guard<std::mutex> lock(m_);
    state_ = State::kDone;
  }
}

}  // namespace convrt::archive
