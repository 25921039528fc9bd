// Which build the host executable is, by its code bytes at fixed (rebased)
// host addresses.
#pragma once

#include <cstdint>

namespace hostkit {

// GameVersion codes.
inline constexpr std::int32_t kVersionUnknown = 0;
inline constexpr std::int32_t kVersion1001 = 1001;
inline constexpr std::int32_t kVersion1002 = 1002;
inline constexpr std::int32_t kVersion1011 = 1011;
inline constexpr std::int32_t kVersion1101 = 1101;
inline constexpr std::int32_t kVersion1111 = 1111;
inline constexpr std::int32_t kVersion3200 = 3200;
inline constexpr std::int32_t kVersion3210 = 3210;

// The running host build by its code bytes: probed on the first call
// (thread-safe), cached afterwards; 0 when no probe matches.
std::int32_t GameVersion();

// Whether the kit binds its version-dependent features to this build.
inline bool supported_version(std::int32_t version) {
  return version == kVersion1001 || version == kVersion1002;
}

}  // namespace hostkit
