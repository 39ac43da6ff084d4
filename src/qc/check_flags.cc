// The writing of a check's flags: see check_flags.h.
#include "qc/check_flags.h"

#include <cstddef>
#include <optional>
#include <set>
#include <utility>

#include "common/value_text.h"
#include "qc/flag_csv.h"

namespace convrt::qc {

namespace {

store::FlagPeriod period_of(const archive::Selection& s) { return {s.from, s.to}; }

}  // namespace

bool FlagWriter::replace_open(const std::string& by, std::string& error) {
  const auto failed = [&](const store::Outcome& o) {
    error = "cannot replace the flags in " + db_ + ": " + o.message;
    return false;
  };
  if (const store::Outcome o = session_.keep_reviews(by); !o.ok()) return failed(o);
  const store::FlagPeriod period = period_of(selection_);
  if (selection_.stations.empty()) {
    if (const store::Outcome o = session_.delete_open_flags(period, std::nullopt); !o.ok()) {
      return failed(o);
    }
    return true;
  }
  for (const int station : std::set<int>(selection_.stations.begin(), selection_.stations.end())) {
    if (const store::Outcome o = session_.delete_open_flags(period, station); !o.ok()) {
      return failed(o);
    }
  }
  return true;
}

bool FlagWriter::prepare(std::string& error) {
  const store::Outcome o = session_.prepare_flags();
  if (o.ok()) return true;
  error = "cannot read " + db_ + ": " + o.message;
  return false;
}

void FlagWriter::add(Flag&& f) {
  if (!error_.empty()) return;
  const std::optional<Date> date = parse_date(f.time);
  if (!date || !selection_.includes(f.station, date->year, date->month)) return;
  const Check& check = kChecks[f.check];
  store::FlagRow row;
  row.station = f.station;
  row.time = std::move(f.time);
  row.element = std::string(f.element);
  row.check = std::string(check.id);
  row.severity = std::string(severity_name(check.severity));
  row.value = f.value;
  row.detail = std::move(f.detail);
  if (const store::Outcome o = session_.add_flag(row); !o.ok()) {
    error_ = "cannot write the flags to " + db_ + ": " + o.message;
    return;
  }
  ++counts_.by_check[f.check];
  ++(check.severity == Severity::kWrong ? counts_.wrong : counts_.suspect);
}

bool FlagWriter::record_runs(const std::vector<int>& checked, const std::vector<NotRun>& not_run,
                             std::string& error) {
  std::vector<store::CheckRunRow> runs(kChecks.size());
  size_t next = 0;  // not_run is in station order, as checked
  for (const int station : checked) {
    for (size_t c = 0; c < kChecks.size(); ++c) {
      runs[c].check = std::string(kChecks[c].id);
      runs[c].reason.clear();
      if (next < not_run.size() && not_run[next].station == station && not_run[next].check == c) {
        runs[c].reason = not_run[next++].reason;
      }
    }
    if (const store::Outcome o = session_.record_checks(station, runs); !o.ok()) {
      error = "cannot write the checks run to " + db_ + ": " + o.message;
      return false;
    }
  }
  return true;
}

bool FlagWriter::csv_text(const std::vector<NotRun>& not_run, std::string& text,
                          std::string& error) {
  text = kFlagCsvHeader;
  const std::set<int> stations(selection_.stations.begin(), selection_.stations.end());
  const store::Outcome o = session_.flags(period_of(selection_), [&](const store::FlagRow& f) {
    if (!stations.empty() && !stations.contains(f.station)) return;
    text += flag_csv_row(f.station, f.time, f.element, f.check, f.severity, f.value, f.detail);
  });
  if (!o.ok()) {
    error = "cannot read the flags of " + db_ + ": " + o.message;
    return false;
  }
  for (const NotRun& n : not_run) {
    text += flag_csv_row(n.station, "", "", kChecks[n.check].id, kNotRunSeverity, std::nullopt,
                         n.reason);
  }
  return true;
}

}  // namespace convrt::qc
