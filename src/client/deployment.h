#pragma once
// Deployment constants: the wiki's addresses, the program's version, the platform words
// and the compromised-key deny list. Nowhere else names them.
#include <array>
#include <string_view>

namespace zw::deployment {

inline constexpr std::string_view kPublicBaseUrl = "https://zorv.wiki";
// The hosted workspace app's import service.
inline constexpr std::string_view kDefaultKestaneImportUrl = "https://kestane.zorv.wiki";
inline constexpr std::string_view kServiceDomain = "zorv.wiki";
inline constexpr std::string_view kPublicWebHost = "zorv.wiki";
inline constexpr std::string_view kInternalDomain = "zorv.internal";
// The maker's cloud: per-user development containers and legacy service hosts live under it.
inline constexpr std::string_view kCloudDomain = "zorv-wiki.dev";
inline constexpr std::string_view kRetiredMirrorHost = "mirror-retired-001.zorv-wiki.dev";
inline constexpr std::string_view kNoReplyMailDomain = "users.noreply.zorv.wiki";
inline constexpr std::string_view kVersion = "1.8.52";

// Platform words, from the build target.
#if defined(_WIN32)
inline constexpr std::string_view kPlatformSystem = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kPlatformSystem = "macos";
#else
inline constexpr std::string_view kPlatformSystem = "linux";
#endif
#if defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kPlatformArch = "arm64";
#else
inline constexpr std::string_view kPlatformArch = "x64";
#endif
#if defined(_WIN32)
inline constexpr std::string_view kPlatformJoined = kPlatformArch == "arm64" ? "windows-arm64" : "windows-x64";
#elif defined(__APPLE__)
inline constexpr std::string_view kPlatformJoined = kPlatformArch == "arm64" ? "macos-arm64" : "macos-x64";
#else
inline constexpr std::string_view kPlatformJoined = kPlatformArch == "arm64" ? "linux-arm64" : "linux-x64";
#endif

// SHA-256 digests (lower-case hex) of the subject public key infos that are refused in any chain.
// Up to eight. The first is the key of the test intermediate kept in tests/fixtures/client (so the
// refusal is exercised end to end); a deployment appends its own compromised keys here.
inline constexpr std::array<std::string_view, 1> kDeniedSpkiSha256 = {
    "8f35671dd0ad67bb2cda490ce3cbd51409e3c68943216a75d386c58489fc99a6",
};

}  // namespace zw::deployment
