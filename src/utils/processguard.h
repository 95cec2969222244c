#pragma once
// Start-up hardening of the process: no core dumps and no debugger attach by other
// processes of the same user (Linux), no crash report or dump (Windows), since memory
// holds AppKeys and whole query strings with personal data. Called once by main, first
// thing, on the main thread.
#include "utils/result.h"

#include <QString>

namespace utils {

// The environment variable that keeps core dumps and attach allowed, for debugging:
// IDV_ALLOW_CORE_DUMPS=1.
inline constexpr char kAllowCoreDumpsVar[] = "IDV_ALLOW_CORE_DUMPS";

// Makes the process non-dumpable (Linux) or its crashes end it at once (Windows) unless
// kAllowCoreDumpsVar is "1". Succeeds when it did so or was told not to, else the error
// is why it could not (for one diagnostic line).
Result<void> DisableCoreDumps();

}  // namespace utils
