#pragma once
// RSA keys made for the token tests, written in the PEM forms other tools produce, and a
// token builder that signs whatever header and claims a test needs.

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

namespace tarvik::tukan::testing {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

KeyPtr GenerateRsa(int bits = 2048);
KeyPtr GenerateEc();

std::string PrivatePkcs1Pem(EVP_PKEY* k);
std::string PrivatePkcs8Pem(EVP_PKEY* k);
std::string PrivateEncryptedPem(EVP_PKEY* k);
std::string PublicPkixPem(EVP_PKEY* k);
std::string PublicPkcs1Pem(EVP_PKEY* k);
std::string SelfSignedCertificatePem(EVP_PKEY* k);

std::string B64(std::string_view bytes);
std::string SignRs256(EVP_PKEY* k, std::string_view input);
std::string HmacSha256(std::string_view key, std::string_view input);

// header "." claims "." signature, the two JSON texts taken as given.
enum class Signer { kRs256, kNone, kHs256WithPublicPem };
std::string BuildToken(std::string_view header_json, std::string_view claims_json, Signer signer,
                       EVP_PKEY* key);

}  // namespace tarvik::tukan::testing
