// The conversion of every input of a batch on a pool of threads, with the notices shown in
// input order and the progress line between them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <system_error>
#include <thread>

#include "batch/batch.h"
#include "common/progress.h"

namespace convrt::batch {

namespace fs = std::filesystem;

std::vector<Result> convert_all(const std::vector<Input>& inputs, const Settings& settings,
                                unsigned jobs, FileSystem& files, Remover& remover,
                                const Feedback& feedback) {
  const size_t total = inputs.size();
  std::vector<Result> results(total);
  // The notice of each result, made by the thread that converted it.
  std::vector<std::string> notices(total);
  // ready[i]: results[i] and notices[i] are final. Guarded by `m`, with `frontier` (every result
  // before it is ready), `unshown` (a notice before the frontier waits to be shown) and `done`.
  std::vector<char> ready(total, 0);
  std::vector<size_t> todo;
  for (size_t i = 0; i < total; ++i) {
    if (inputs[i].refusal.empty()) {
      todo.push_back(i);
      continue;
    }
    results[i].path = inputs[i].path;
    results[i].outcome = inputs[i].refusal_outcome;
    results[i].message = inputs[i].refusal;
    if (feedback.notice) notices[i] = feedback.notice(results[i]);
    ready[i] = 1;
  }
  std::atomic<size_t> next{0};
  std::mutex m;
  std::condition_variable wake;
  size_t done = total - todo.size();
  size_t frontier = 0;
  bool unshown = false;
  // Moves the frontier over the ready results; true when it passed a notice. Under `m`.
  const auto advance = [&] {
    bool passed = false;
    for (; frontier < total && ready[frontier]; ++frontier) {
      passed = passed || !notices[frontier].empty();
    }
    return passed;
  };
  advance();
  unshown = frontier > 0;
  // The thread that shows the notices is woken only when one of them can be shown and at the
  // end, not for every result.
  auto work = [&] {
    for (;;) {
      const size_t k = next.fetch_add(1);
      if (k >= todo.size()) return;
      const size_t i = todo[k];
      Result r = convert_input(inputs[i].path, settings, files, remover);
      std::string notice = feedback.notice ? feedback.notice(r) : std::string();
      const std::lock_guard<std::mutex> lock(m);
      results[i] = std::move(r);
      notices[i] = std::move(notice);
      ready[i] = 1;
      ++done;
      const bool passed = i == frontier && advance();
      if ((passed && !unshown) || done == total) wake.notify_one();
      unshown = unshown || passed;
    }
  };

  const size_t threads = std::clamp<size_t>(jobs, 1, std::max<size_t>(todo.size(), 1));
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads && !todo.empty(); ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones started share the work
    }
  }
  if (pool.empty()) work();

  // Notices in input order as the results come in, and the progress line between them.
  std::unique_ptr<ProgressLine> line;
  if (feedback.stream != nullptr && feedback.progress) {
    line = std::make_unique<ProgressLine>(feedback.stream, "files");
  }
  const auto start = std::chrono::steady_clock::now();
  auto last_draw = start - std::chrono::seconds(1);
  constexpr auto kRedraw = std::chrono::milliseconds(100);
  size_t shown = 0;
  std::unique_lock<std::mutex> lock(m);
  for (;;) {
    std::string text;
    for (; shown < frontier; ++shown) text += notices[shown];
    unshown = false;
    const size_t now_done = done;
    lock.unlock();
    if (feedback.stream != nullptr && !text.empty()) {
      if (line) line->erase();
      *feedback.stream << text << std::flush;
    }
    const auto now = std::chrono::steady_clock::now();
    if (line && (now - last_draw >= kRedraw || now_done == total)) {
      const std::chrono::duration<double> elapsed = now - start;
      line->draw(progress_text(now_done, total, elapsed.count(), "files"));
      last_draw = now;
    }
    lock.lock();
    if (shown == total) break;
    auto more = [&] { return unshown || done == total; };
    if (line) {
      wake.wait_until(lock, last_draw + kRedraw, more);
    } else {
      wake.wait(lock, more);
    }
  }
  lock.unlock();
  if (line) line->erase();
  for (std::thread& t : pool) t.join();
  return results;
}

}  // namespace convrt::batch
