// One conversion of an opened month file (temporary: no day processing yet).
#include "driver/conversion.h"

namespace convrt {

ConversionReport convert_month(InFile& input, int32_t ISTN, int32_t IYEAR, int32_t IMONTH,
                               TextOutput& table, FirstUseNames& names) {
  (void)names;
  RecordReader reader(input);
  LoopState s;
  s.ISTN = ISTN;
  s.IYEAR = IYEAR;
  s.IMONTH = IMONTH;
  NoDayProcessing days;
  const LoopResult r = run_reading_loop(reader, s, table, days);
  ConversionReport report;
  report.ending = r.ending;
  report.error = r.error;
  return report;
}

}  // namespace convrt
