// The names of the row types' values.
#include "store/rows.h"

namespace convrt::store {

const char* outcome_name(MonthOutcome o) {
  switch (o) {
    case MonthOutcome::kConverted:
      return "converted";
    case MonthOutcome::kEmpty:
      return "empty";
    case MonthOutcome::kCancelled:
      return "cancelled";
    case MonthOutcome::kError:
      return "error";
  }
  return "";
}

}  // namespace convrt::store
