#include "stats/statistics.h"

namespace qelenc::stats {

// The report is not built yet: nothing is written.
void WriteStatistics() {}

} // namespace qelenc::stats
