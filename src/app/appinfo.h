#pragma once
// Application metadata, fixed at build time.
#include "utils/buildconfig.h"

namespace appinfo {
inline constexpr const char* kAppId = IDV_APP_ID;
inline constexpr const char* kProductName = "IdVerify";
inline constexpr const char* kVersion = IDV_VERSION;
inline constexpr int kBuildNumber = IDV_BUILD_NUMBER;
}  // namespace appinfo
