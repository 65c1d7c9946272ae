#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Ed25519 signatures over releases. The maker signs a fixed text that names a release's version,
// image file, image digest and image size with a private key that never leaves the maker's machine; a manifest
// counts only when its signature verifies against a key the program trusts. So whoever holds the
// update server can withhold updates, but cannot make an installed copy run an image of their own.
namespace ReleaseSignature {
using PublicKey = std::array<unsigned char, 32>;

// The first line of every signed text. It keeps these signatures from being valid for any other
// use of the same key, and names the form, so a later form can never be read as this one. (The
// first form, "-v1", left the image's size out; it was never published and is not accepted.)
inline constexpr const char* kHeader = "gaugelet-release-signature-v2";

// The exact text that is signed:
//   kHeader "\nversion " version "\nfile " file "\nsha256 " sha256 "\nsize " size "\n"
// with the size in bytes, in decimal.
std::string signedText(const std::string& version, const std::string& file, const std::string& sha256,
                       std::uint64_t size);

// A public key written as base64 of its 32 raw bytes; nullopt for anything else.
std::optional<PublicKey> decodeKey(std::string_view base64);

// Whether `signature` (base64 of the 64 signature bytes, nothing around it) is a valid signature of
// signedText(version, file, sha256, size) by one of `trusted`. A digest that is not 64 lower-case
// hexadecimal digits, and a version or file holding a line break, are refused: each line of the
// text must say one thing only.
bool verify(const std::string& version, const std::string& file, const std::string& sha256, std::uint64_t size,
            const std::string& signature, const std::vector<PublicKey>& trusted);

// The keys this program was built with (the release keys file of the source tree); the only ones
// the product ever trusts.
const std::vector<PublicKey>& builtInKeys();
} // namespace ReleaseSignature
