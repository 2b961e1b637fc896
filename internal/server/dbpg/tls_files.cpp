/*
 * Reads the three files whole, then parses them from memory and returns the first problem found.
 * An unreadable file is reported before any content is looked at. After that come the root
 * certificates, the certificate, the key, and last whether the last two belong together.
 */
#include "internal/server/dbpg/tls_files.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace tarvik::dbpg {
namespace {

global::Expected<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return global::Error("open " + path + ": " + std::strerror(errno));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The BIO reads data in place without copying it, so the string must outlive the BIO.
BioPtr MemBio(const std::string& data) { return BioPtr(BIO_new_mem_buf(data.data(), int(data.size()))); }

}  // namespace

global::Status CheckTlsFiles(const std::string& rootCA, const std::string& certFile, const std::string& keyFile) {
  auto ca = ReadFile(rootCA);
  if (!ca) return ca.error();
  auto cert = ReadFile(certFile);
  if (!cert) return cert.error();
  auto key = ReadFile(keyFile);
  if (!key) return key.error();

  int caCount = 0;
  auto caBio = MemBio(*ca);
  // The reader returns null at the end of the data or at a block it cannot parse, so one readable
  // certificate before that point is enough.
  while (X509* x = PEM_read_bio_X509(caBio.get(), nullptr, nullptr, nullptr)) {
    ++caCount;
    X509_free(x);
  }
  // The null that ends the loop leaves an entry in the thread's OpenSSL error queue, where a later
  // call on this thread could take it for its own failure.
  ERR_clear_error();
  if (caCount == 0) return global::Error("failed to append PEM.");

  auto certBio = MemBio(*cert);
  // One read takes the first certificate, the one the key is compared with below.
  std::unique_ptr<X509, decltype(&X509_free)> x(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr), X509_free);
  auto keyBio = MemBio(*key);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> k(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr),
                                                        EVP_PKEY_free);
  ERR_clear_error();
  if (!x) return global::Error("tls: failed to find any PEM data in certificate input");
  if (!k) return global::Error("tls: failed to find any PEM data in key input");
  if (X509_check_private_key(x.get(), k.get()) != 1) {
    ERR_clear_error();
    return global::Error("tls: private key does not match public key");
  }
  return {};
}

}  // namespace tarvik::dbpg
