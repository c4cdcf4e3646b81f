// Which arithmetic carries the extended steps of the cut point: the x87
// format where long double is it (faster), else the exact integer version.
// TARVEN_SOFT_EXTENDED forces the integer version (CMake sets it for
// Windows, where a thread may start with the x87 precision cut to 53 bits).
#pragma once

#include <cfloat>

#include "geometry/soft_extended.h"

#if !defined(TARVEN_SOFT_EXTENDED) && LDBL_MANT_DIG == 64
#include "geometry/x87_extended.h"
namespace tarven {
using ExtendedArithmetic = X87Extended;
}
#else
namespace tarven {
using ExtendedArithmetic = SoftExtended;
}
#endif
