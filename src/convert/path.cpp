#include "convert/path.h"

namespace qelenc::convert {

namespace {

ConversionPath conversionPath = ConversionPath::Vector;

} // namespace

void SetConversionPath(ConversionPath path) { conversionPath = path; }

ConversionPath CurrentConversionPath() { return conversionPath; }

#if defined(__i386__) || defined(__x86_64__)
bool HaveSse2() { return __builtin_cpu_supports("sse2"); }
bool HaveSsse3() { return __builtin_cpu_supports("ssse3"); }
#else
bool HaveSse2() { return false; }
bool HaveSsse3() { return false; }
#endif

} // namespace qelenc::convert
