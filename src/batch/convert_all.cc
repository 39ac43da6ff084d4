// The conversion of every input of a batch on a pool of threads, with the notices shown in
// input order and the progress line between them.
#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>

#include "batch/batch.h"
#include "common/progress.h"
#include "common/work_pool.h"

namespace convrt::batch {

std::vector<Result> convert_all(const std::vector<Input>& inputs, const Settings& settings,
                                unsigned jobs, FileSystem& files, Remover& remover,
                                const Feedback& feedback) {
  const size_t total = inputs.size();
  std::vector<Result> results(total);
  // The notice of each result, made by the thread that converted it.
  std::vector<std::string> notices(total);
  // The thread that shows the notices is woken only when one of them can be shown and at the
  // end, not for every result.
  WorkPool pool(total, WorkPool::Flow::kAll, 0, [&](size_t, size_t i) {
    Result r;
    if (inputs[i].refusal.empty()) {
      r = convert_input(inputs[i].path, settings, files, remover);
    } else {
      r.path = inputs[i].path;
      r.outcome = inputs[i].refusal_outcome;
      r.message = inputs[i].refusal;
    }
    if (feedback.notice) notices[i] = feedback.notice(r);
    results[i] = std::move(r);
    return notices[i].empty() ? WorkPool::Done::kQuiet : WorkPool::Done::kShow;
  });
  size_t todo = 0;
  for (const Input& input : inputs) {
    if (input.refusal.empty()) ++todo;
  }
  // No more threads than conversions; without any (none to be had, or nothing to convert) this
  // thread does the inputs itself as it waits for them.
  if (todo > 0) pool.start(std::clamp<size_t>(jobs, 1, todo));

  // Notices in input order as the results come in, and the progress line between them.
  std::unique_ptr<ProgressLine> line;
  if (feedback.stream != nullptr && feedback.progress) {
    line = std::make_unique<ProgressLine>(feedback.stream, "files");
  }
  const auto start = std::chrono::steady_clock::now();
  auto last_draw = start - std::chrono::seconds(1);
  constexpr auto kRedraw = std::chrono::milliseconds(100);
  size_t shown = 0;
  for (;;) {
    const WorkPool::Progress now_done =
        line ? pool.wait(total, last_draw + kRedraw) : pool.wait(total);
    std::string text;
    for (; shown < now_done.frontier; ++shown) text += notices[shown];
    if (feedback.stream != nullptr && !text.empty()) {
      if (line) line->erase();
      *feedback.stream << text << std::flush;
    }
    const auto now = std::chrono::steady_clock::now();
    if (line && (now - last_draw >= kRedraw || now_done.done == total)) {
      const std::chrono::duration<double> elapsed = now - start;
      line->draw(progress_text(now_done.done, total, elapsed.count(), "files"));
      last_draw = now;
    }
    if (shown == total) break;
  }
  if (line) line->erase();
  pool.stop();
  return results;
}

}  // namespace convrt::batch
