// Outcomes, the table of backends and the choice of one by the location.
#include "store/store.h"

#include <array>

#include "store/products_session.h"
#include "store/shared_snapshot.h"
#include "store/sqlite_store.h"
#include "store/steward_session.h"

namespace convrt::store {

namespace {

// Turns a location into a Store by asking the rows of kBackends in turn, and supplies the answers
// a backend inherits for the operations it does not override. Those defaults do no work: they give
// kNotSupported, through the outcome argument with a null pointer or as the return value, so a
// caller sees a missing ability as an ordinary failure.
bool names_postgresql(std::string_view location) {
  return location.starts_with("postgresql://") || location.starts_with("postgresql:");
}

// Taking these locations just to refuse them keeps them from the SQLite row, which would treat the
// text as a file path.
std::unique_ptr<Store> open_postgresql(const std::string& location, Outcome& outcome) {
  outcome = failure(Outcome::Kind::kNotSupported,
                    location + ": PostgreSQL databases are not supported by this build");
  return nullptr;
}

bool any_location(std::string_view) { return true; }

// The order is part of the logic: the sqlite row accepts any text, so it must stay last, and a new
// backend goes before it. "a.sqlite" fails the first test and falls to the second row.
constexpr std::array<Backend, 2> kBackends = {{
    {"postgresql", names_postgresql, open_postgresql},
    {"sqlite", any_location, open_sqlite_store},
}};

}  // namespace

std::unique_ptr<SharedSnapshot> Store::shared_snapshot(bool /*with_workers*/, Outcome& outcome) {
  outcome = failure(Outcome::Kind::kNotSupported, "this store cannot share a snapshot");
  return nullptr;
}

Outcome failure(Outcome::Kind kind, std::string message) {
  Outcome o;
  o.kind = kind;
  o.message = std::move(message);
  return o;
}

// The switch has no default, so a compiler can warn when a new Kind lacks its name; the empty text
// after it answers a value outside the enumeration.
const char* kind_name(Outcome::Kind kind) {
  switch (kind) {
    case Outcome::Kind::kOk:
      return "ok";
    case Outcome::Kind::kBusy:
      return "busy";
    case Outcome::Kind::kFull:
      return "full";
    case Outcome::Kind::kNotADatabase:
      return "not a database";
    case Outcome::Kind::kNewerSchema:
      return "newer schema";
    case Outcome::Kind::kIo:
      return "I/O";
    case Outcome::Kind::kNotSupported:
      return "not supported";
    case Outcome::Kind::kOther:
      return "other";
  }
  return "";
}

std::unique_ptr<StewardSession> Store::steward(StewardAccess /*access*/, Outcome& outcome) {
  outcome = failure(Outcome::Kind::kNotSupported, "this store keeps no stewardship");
  return nullptr;
}

std::unique_ptr<ProductsSession> Store::products(Outcome& outcome) {
  outcome = failure(Outcome::Kind::kNotSupported, "this store keeps no climate products");
  return nullptr;
}

std::unique_ptr<ComparisonCursor> ReadSession::comparison_cursor(std::span<const std::string_view>,
                                                                 std::span<const std::string_view>,
                                                                 Outcome& outcome) {
  outcome = failure(Outcome::Kind::kNotSupported, "this archive cannot compare stations");
  return nullptr;
}

Outcome CheckSession::keep_reviews(const std::string&) {
  return failure(Outcome::Kind::kNotSupported, "this archive cannot keep reviews");
}

Outcome CheckSession::delete_open_flags(const FlagPeriod&, std::optional<int>) {
  return failure(Outcome::Kind::kNotSupported, "this archive cannot delete open flags");
}

Outcome CheckSession::record_checks(int, std::span<const CheckRunRow>) {
  return failure(Outcome::Kind::kNotSupported, "this archive cannot record the checks run");
}

// The span refers to a constant array that lives as long as the program, so callers may keep it.
std::span<const Backend> backends() { return kBackends; }

std::unique_ptr<Store> open_store(const std::string& location, Outcome& outcome) {
  // The first row that takes the location decides, even when its open gives null: a refused
  // PostgreSQL location is not tried as a file afterwards.
  for (const Backend& b : backends()) {
    if (b.takes(location)) return b.open(location, outcome);
  }
  outcome = failure(Outcome::Kind::kNotSupported, location + ": no backend takes this location");
  return nullptr;
}

}  // namespace convrt::store
