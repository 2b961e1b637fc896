#pragma once
// RSA keys of the token service read from PEM text: the private key as PKCS #1 or PKCS #8, the
// public key as PKIX, PKCS #1 or an X.509 certificate carrying it. Encrypted keys are refused.

#include <openssl/evp.h>

#include <memory>
#include <string_view>

#include "pkg/global/error.h"

namespace tarvik::tukan {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
// Shared between copies of a Tukan; OpenSSL keys are safe to use from several threads at once.
using Pkey = std::shared_ptr<EVP_PKEY>;

global::Expected<Pkey> ReadRsaPrivateKey(std::string_view pem);
global::Expected<Pkey> ReadRsaPublicKey(std::string_view pem);

}  // namespace tarvik::tukan
