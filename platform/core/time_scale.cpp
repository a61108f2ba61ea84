#include "platform/core/time_scale.h"

#include <cmath>
#include <cstdlib>

namespace nvr {

// "0.5" gives 0.5. "2x" (trailing text), "0", "-1" and "inf" all give 1.
double parse_time_scale(const char* text) {
    if (!text || !*text) return 1;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (*end != '\0' || !std::isfinite(value) || value <= 0) return 1;
    return value;
}

double time_scale() {
    // The static is initialised on the first call, so later changes to NVR_TIME_SCALE are ignored.
    static const double scale = parse_time_scale(std::getenv("NVR_TIME_SCALE"));
    return scale;
}

}  // namespace nvr
