// The checkpoints of a load's write-ahead log, done beside the writer: a checkpoint waits for
// the disk twice (the log, then the database, are synced), and the writer goes on writing
// months meanwhile.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "store/sqlite.h"

namespace convrt::archive {

class BackgroundCheckpointer {
 public:
  // Takes over the checkpoints of `writer` (an open connection in write-ahead-log mode to the
  // database at `path`): SQLite's checkpoint after a commit is turned off; once the log holds
  // `log_bytes`, a thread with a connection of its own copies the log into the database, and
  // the next after_commit() on the writer's side checkpoints the few frames added meanwhile,
  // so that the log starts again from its beginning. When the thread or its connection cannot
  // be had, nothing is taken over and the writer's own checkpoints stay as they were.
  BackgroundCheckpointer(db::Database& writer, const std::string& path, int64_t log_bytes);
  // Waits for a checkpoint under way, closes the thread's connection and gives the writer its
  // own checkpoints back; the writer's close then checkpoints the rest of the log.
  ~BackgroundCheckpointer();
  BackgroundCheckpointer(const BackgroundCheckpointer&) = delete;
  BackgroundCheckpointer& operator=(const BackgroundCheckpointer&) = delete;

  // Whether the checkpoints were taken over.
  bool active() const { return thread_.joinable(); }

  // For the writer after each commit: starts the thread's checkpoint when the log is long
  // enough, or finishes one the thread has done. Does nothing when not active(). A failed
  // checkpoint (a reader still holding old frames, a full disk) only leaves the log longer.
  void after_commit();

  // Checkpoints started on the thread so far, and the times the log was seen to start again
  // from its beginning (for the tests).
  int started() const { return started_; }
  int restarts() const { return restarts_; }

 private:
  enum class State { kIdle, kAsked, kRunning, kDone };
  void run();

  db::Database& writer_;
  db::Database own_;
  int64_t frames_limit_ = 0;
  int frames_ = 0;  // frames in the log after the writer's last commit (from the log hook)
  int started_ = 0;
  int restarts_ = 0;
  int last_frames_ = 0;  // frames_ at the previous after_commit()
  std::mutex m_;
  std::condition_variable cv_;
  State state_ = State::kIdle;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace convrt::archive
