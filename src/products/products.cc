// The indices and normals commands: stations read and computed on worker threads, each with
// its own reader of one snapshot of the archive, their files written there, and their rows
// written to the archive by the calling thread in station order.
#include "products/products.h"

#include <memory>
#include <ostream>

#include "common/atomic_file.h"
#include "common/ordered_pool.h"
#include "common/progress.h"
#include "common/text.h"
#include "products/series.h"
#include "products/writers.h"
#include "store/pause.h"
#include "store/products_session.h"

namespace convrt::products {

namespace {

constexpr const char* kPrefix = "convrt-archive: ";

struct Outcome {
  bool ok = false;
  std::string error;
  std::size_t files = 0;
  IndexSeries indices;
  std::vector<NormalRow> normals;
};

// What one command does with a station on a worker: fills `o` (files written) or fails.
using Work = std::function<void(store::ProductsReader&, const StationSpan&, Outcome&)>;

struct Plan {
  std::unique_ptr<store::Store> store;
  std::unique_ptr<store::ProductsSession> session;
  std::string name;  // the archive as messages name it (a server's without password)
  // One per worker thread, all over one snapshot.
  std::vector<std::unique_ptr<store::ProductsReader>> readers;
  std::vector<StationSpan> stations;
};

// Opens the archive for writing, takes the snapshot, lists the stations and makes a reader of
// the snapshot for each of the `jobs` workers needed (fewer when no more can be had: the
// stations then share them), then passes the pause point of `command` ("indices"); false after
// reporting on `err`.
bool plan(const char* command, const std::string& path, const archive::Selection& selection,
          const std::string& dir, unsigned jobs, Plan& p, std::ostream& err, bool& problems) {
  store::Outcome o;
  p.store = store::open_store(path, o);
  if (p.store) p.session = p.store->products(o);
  if (!p.session) {
    err << kPrefix << escape_bytes(o.message) << "\n";
    return false;
  }
  p.name = p.store->name();
  std::unique_ptr<store::ProductsReader> first = p.session->snapshot(o);
  if (!first) {
    err << kPrefix << "cannot read " << escape_bytes(p.name) << ": " << o.message << "\n";
    return false;
  }
  p.readers.push_back(std::move(first));
  std::string error;
  std::vector<int> missing;
  if (!list_stations(*p.readers.front(), selection, p.stations, missing, error)) {
    err << kPrefix << "cannot read " << escape_bytes(p.name) << ": " << error << "\n";
    return false;
  }
  const std::size_t threads =
      std::max<std::size_t>(1, std::min<std::size_t>(jobs, p.stations.size()));
  while (p.readers.size() < threads) {
    std::unique_ptr<store::ProductsReader> r = p.session->reader(o);
    if (!r) break;
    p.readers.push_back(std::move(r));
  }
  p.session->release();
  for (const int st : missing) {
    err << kPrefix << "station " << st << ": the archive holds no month of it in the period\n";
    problems = true;
  }
  if (p.stations.empty()) {
    err << kPrefix << "nothing to compute: the archive " << escape_bytes(p.name)
        << " holds no station-month of the selection; nothing written\n";
    return false;
  }
  if (!make_folders(dir, error)) {
    err << kPrefix << "cannot create the output folder " << escape_bytes(dir) << ": " << error
        << "\n";
    return false;
  }
  archive::pause_point(command);
  return true;
}

// Reads the series of `span` for a work as read_series does, from the values as loaded when
// `original`, else from the final ones. False with r.error set ("cannot read NAME: reason").
bool read_station(store::ProductsReader& reader, const Plan& p, const StationSpan& span,
                  bool with_hours, bool original, DaySeries& s, Outcome& r) {
  if (read_series(reader, span, with_hours, original ? Source::kOriginal : Source::kFinal, s,
                  r.error)) {
    return true;
  }
  r.error = "cannot read " + escape_bytes(p.name) + ": " + r.error;
  return false;
}

// Runs `work` over the stations on a thread per reader and `store` on this thread in order.
// Returns how many stations were done.
std::size_t run_stations(
    const Plan& p, bool progress, const Work& work,
    const std::function<bool(const StationSpan&, const Outcome&, std::string&)>& store,
    std::ostream& err, std::size_t& files) {
  const std::size_t n = p.stations.size();
  const std::size_t threads = p.readers.size();
  OrderedPool<Outcome> pool(n, threads * 2, [&](std::size_t worker, std::size_t k) {
    Outcome o;
    work(*p.readers[worker], p.stations[k], o);
    return o;
  });
  if (threads > 1) pool.start(threads);
  ProgressLine line(progress ? &err : nullptr, "stations");
  line.update(0, n);
  std::size_t done = 0;
  for (std::size_t k = 0; k < n; ++k) {
    Outcome o = pool.take(k);
    files += o.files;
    std::string error = o.error;
    const bool ok = o.ok && store(p.stations[k], o, error);
    line.update(k + 1, n);
    if (!ok) {
      line.erase();
      err << kPrefix << "station " << p.stations[k].station << ": " << error << "\n";
      continue;
    }
    ++done;
  }
  line.erase();
  pool.finish();
  return done;
}

archive::Selection years_selection(const std::vector<int>& stations, std::optional<int> from,
                                   std::optional<int> to) {
  archive::Selection s;
  s.stations = stations;
  if (from) s.from = archive::YearMonth{*from, 1};
  if (to) s.to = archive::YearMonth{*to, 12};
  return s;
}

// "S745": the stem of a station's file names, as the exports name theirs.
std::string station_stem(int station) {
  const std::string digits = std::to_string(station);
  return "S" + std::string(digits.size() < 3 ? 3 - digits.size() : 0, '0') + digits;
}

std::string join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Whether the command names its output folder `dir`; false after the usage message on `err`.
bool names_output(const char* command, const std::string& dir, std::ostream& err) {
  if (!dir.empty()) return true;
  err << kPrefix << command << " needs an output folder (--out DIR)\n";
  return false;
}

// Whether the `what` ("base period") from `first` to `last` runs forward; false after the usage
// message on `err`.
bool period_in_order(const char* what, int first, int last, std::ostream& err) {
  if (first <= last) return true;
  err << kPrefix << "the " << what << " " << first << "-" << last << " ends before it begins\n";
  return false;
}

}  // namespace

int run_indices(const IndicesOptions& o, std::ostream& out, std::ostream& err) {
  if (!names_output("indices", o.out, err)) return archive::kExitUsage;
  if (o.from && o.to && *o.to < *o.from) {
    err << kPrefix << "--to " << *o.to << " lies before --from " << *o.from << "\n";
    return archive::kExitUsage;
  }
  if (!period_in_order("base period", o.settings.base_first, o.settings.base_last, err)) {
    return archive::kExitUsage;
  }
  Plan p;
  bool problems = false;
  if (!plan("indices", o.db, years_selection(o.stations, o.from, o.to), o.out, o.jobs, p, err,
            problems))
    return archive::kExitFailure;
  const IndexSettings settings = o.settings;
  const Work work = [&](store::ProductsReader& reader, const StationSpan& span, Outcome& r) {
    DaySeries s;
    if (!read_station(reader, p, span, false, o.original, s, r)) return;
    r.indices = compute_indices(s, settings);
    const std::string stem = join(o.out, station_stem(span.station));
    if (!write_file(stem + "_indices_annual.csv", annual_csv(r.indices), r.error)) return;
    ++r.files;
    if (!write_file(stem + "_indices_monthly.csv", monthly_csv(r.indices), r.error)) return;
    ++r.files;
    if (!write_indices_netcdf(stem + "_indices.nc", span, r.indices, settings, r.error)) return;
    ++r.files;
    r.ok = true;
  };
  std::size_t files = 0;
  const std::size_t done = run_stations(
      p, o.progress, work,
      [&](const StationSpan& span, const Outcome& r, std::string& error) {
        if (replace_indices(*p.session, span.station, r.indices, error)) return true;
        error = "cannot write the indices into " + escape_bytes(p.name) + ": " + error;
        return false;
      },
      err, files);
  out << "indices of " << done << " of " << p.stations.size() << " station"
      << (p.stations.size() == 1 ? "" : "s") << " (" << files << " file" << (files == 1 ? "" : "s")
      << ") into " << escape_bytes(o.out) << "\n";
  return done == p.stations.size() && !problems ? archive::kExitOk : archive::kExitFailure;
}

int run_normals(const NormalsOptions& o, std::ostream& out, std::ostream& err) {
  if (!names_output("normals", o.out, err)) return archive::kExitUsage;
  if (!period_in_order("period", o.settings.first, o.settings.last, err)) {
    return archive::kExitUsage;
  }
  Plan p;
  bool problems = false;
  if (!plan("normals", o.db, years_selection(o.stations, o.settings.first, o.settings.last), o.out,
            o.jobs, p, err, problems))
    return archive::kExitFailure;
  const NormalSettings settings = o.settings;
  const std::string period = std::to_string(settings.first) + "-" + std::to_string(settings.last);
  const Work work = [&](store::ProductsReader& reader, const StationSpan& span, Outcome& r) {
    DaySeries s;
    if (!read_station(reader, p, span, true, o.original, s, r)) return;
    r.normals = compute_normals(s, settings);
    const std::string path = join(o.out, station_stem(span.station) + "_normals.csv");
    if (!write_file(path, normals_csv(r.normals), r.error)) return;
    ++r.files;
    r.ok = true;
  };
  std::size_t files = 0;
  const std::size_t done = run_stations(
      p, o.progress, work,
      [&](const StationSpan& span, const Outcome& r, std::string& error) {
        if (replace_normals(*p.session, span.station, period, r.normals, error)) return true;
        error = "cannot write the normals into " + escape_bytes(p.name) + ": " + error;
        return false;
      },
      err, files);
  out << "normals " << period << " of " << done << " of " << p.stations.size() << " station"
      << (p.stations.size() == 1 ? "" : "s") << " into " << escape_bytes(o.out) << "\n";
  return done == p.stations.size() && !problems ? archive::kExitOk : archive::kExitFailure;
}

}  // namespace convrt::products
