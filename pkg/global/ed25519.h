#pragma once
// Plain Ed25519 (no pre-hashing, no context): signature checks against a 32-byte public key.

#include <array>
#include <string_view>

#include "pkg/global/error.h"

namespace tarvik::global {

using Ed25519PublicKey = std::array<unsigned char, 32>;

// A public key written as 64 hexadecimal digits (either case).
Expected<Ed25519PublicKey> ParseEd25519PublicKey(std::string_view hex);
// True when signature (64 bytes) is key's signature of the whole message.
bool Ed25519Verify(const Ed25519PublicKey& key, std::string_view message, std::string_view signature);

}  // namespace tarvik::global
