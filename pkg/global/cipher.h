#pragma once
// The stored-password cipher of the configuration file: AES-256-GCM under a key derived from a
// passphrase, written as standard base64 of nonce, cipher text and tag.

#include <string>
#include <string_view>

#include "pkg/global/error.h"

namespace tarvik::global {

// The passphrase files are written with: TARVIK_CONFIG_PASSPHRASE when set and not empty, else
// the built-in one (so files written with the built-in value stay readable everywhere).
std::string ConfigPassphrase();

// Seals text under a fresh random nonce; returns base64(nonce | cipher text | tag).
Expected<std::string> Encrypt(std::string_view text, std::string_view passphrase);
// Opens what Encrypt returned; a decoding, length or authentication failure is an error whose
// text never carries the input.
Expected<std::string> Decrypt(std::string_view base64Text, std::string_view passphrase);

}  // namespace tarvik::global
