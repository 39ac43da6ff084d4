// Grouped month writes: one transaction for several months, one per month after a failure.
#include "store/month_group.h"

#include <algorithm>
#include <utility>

namespace convrt::archive {

MonthGroupWriter::MonthGroupWriter(db::Database& db, ArchiveWriter& writer, GroupLimits limits,
                                   Committed committed, AfterCommit after_commit)
    : db_(db),
      writer_(writer),
      limits_(limits),
      committed_(std::move(committed)),
      after_commit_(std::move(after_commit)) {}

MonthGroupWriter::~MonthGroupWriter() { open_.reset(); }

bool MonthGroupWriter::put(const MonthWrite& w, WriteFailure& failure) {
  switch (w.kind) {
    case MonthWrite::Kind::kMonth:
      return writer_.put_month(w.key, w.file, w.month, failure);
    case MonthWrite::Kind::kTouch:
      return writer_.put_touch(w.key, w.file, failure);
  }
  return false;
}

void MonthGroupWriter::committed_all() {
  for (const MonthWrite& w : pending_) committed_(w);
  pending_.clear();
  if (after_commit_) after_commit_();
}

bool MonthGroupWriter::replay(const MonthWrite* extra, WriteFailure& failure, size_t& failed_tag) {
  std::vector<MonthWrite> writes = std::move(pending_);
  pending_.clear();
  auto one = [&](const MonthWrite& w) {
    bool ok = false;
    switch (w.kind) {
      case MonthWrite::Kind::kMonth:
        ok = writer_.write_month(w.key, w.file, w.month, failure);
        break;
      case MonthWrite::Kind::kTouch:
        ok = writer_.touch_month(w.key, w.file, failure);
        break;
    }
    if (!ok) {
      failed_tag = w.tag;
      return false;
    }
    committed_(w);
    if (after_commit_) after_commit_();
    return true;
  };
  for (const MonthWrite& w : writes) {
    if (!one(w)) return false;
  }
  return extra == nullptr || one(*extra);
}

bool MonthGroupWriter::add(MonthWrite write, WriteFailure& failure, size_t& failed_tag) {
  if (!open_) {
    open_.emplace(db_);
    if (!open_->begun()) {
      failure = transaction_failure(*open_);
      failed_tag = write.tag;
      open_.reset();
      return false;
    }
    opened_at_ = std::chrono::steady_clock::now();
  }
  if (!put(write, failure)) {
    open_.reset();  // rolls the group back, this write's part with it
    return replay(&write, failure, failed_tag);
  }
  pending_.push_back(std::move(write));
  const bool full = pending_.size() >= std::min(group_size_, limits_.writes);
  const bool old = std::chrono::steady_clock::now() - opened_at_ >= limits_.age;
  if (full || old) return flush(failure, failed_tag);
  return true;
}

bool MonthGroupWriter::flush(WriteFailure& failure, size_t& failed_tag) {
  if (!open_) return true;
  const bool ok = open_->commit();
  if (ok) {
    open_.reset();
    committed_all();
    group_size_ = std::min(2 * group_size_, std::max<size_t>(limits_.writes, 1));
    return true;
  }
  open_.reset();  // the commit rolled the group back
  return replay(nullptr, failure, failed_tag);
}

}  // namespace convrt::archive
