/*
 * Raises the soft open-file limit to 65536, or to the hard limit if that is lower. A soft limit
 * already unlimited or higher is left as it is.
 */
#include "platform/descriptorlimit.h"

#include <sys/resource.h>

#include <algorithm>

namespace velmora {

void RaiseDescriptorLimit() {
    constexpr rlim_t kEnough = 65536;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t wanted =
        limit.rlim_max == RLIM_INFINITY ? kEnough : std::min(limit.rlim_max, kEnough);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        (void)setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace velmora
