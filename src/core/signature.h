#pragma once
// Release signatures: the text the registry signs for a release, and its Ed25519 check.
#include <string>
#include <string_view>

namespace zw {

// "zorvpkg-sig-v1", "{owner}/{slug}@{version}" and the integrity string, joined by single line
// feeds, with none at the end.
std::string signed_release_text(std::string_view owner, std::string_view slug, std::string_view version,
                                std::string_view integrity);

// Whether `signature` (standard Base64 of 64 bytes) is a valid Ed25519 signature by
// `public_key` (standard Base64 of a raw 32-byte key, or of a 44-byte SubjectPublicKeyInfo
// whose last 32 bytes are the key) over the release's signed text. Every defect, a
// libcrypto that cannot be loaded included, is false; it never fails and reports nothing.
bool verify_package_signature(std::string_view owner, std::string_view slug, std::string_view version,
                              std::string_view integrity, std::string_view signature, std::string_view public_key);

}  // namespace zw
