// The JWT key pair: an RSA key of 2048 bits, private key as PEM "RSA PRIVATE KEY" and public key
// as PEM "RSA PUBLIC KEY", both in their PKCS #1 form.

#include <fcntl.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "internal/server/program.h"

namespace tarvik::server {
namespace {

// Takes the oldest error off this thread's OpenSSL queue, so it should be called right after the
// failing call.
std::string OpenSslError() {
  unsigned long e = ERR_get_error();
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// A directory at the path does not count as a file.
bool IsFileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The selection decides what is written: EVP_PKEY_KEYPAIR gives the private key,
// EVP_PKEY_PUBLIC_KEY the public part alone.
global::Expected<std::string> EncodePem(EVP_PKEY* key, int selection) {
  std::unique_ptr<OSSL_ENCODER_CTX, decltype(&OSSL_ENCODER_CTX_free)> ctx(
      OSSL_ENCODER_CTX_new_for_pkey(key, selection, "PEM", "type-specific", nullptr), OSSL_ENCODER_CTX_free);
  // A null data makes the encoder allocate the buffer itself. It is copied by length, as it need
  // not end in a zero byte, and released with OPENSSL_free.
  unsigned char* data = nullptr;
  size_t len = 0;
  if (!ctx || OSSL_ENCODER_to_data(ctx.get(), &data, &len) != 1) return global::Error(OpenSslError());
  std::string out(reinterpret_cast<char*>(data), len);
  OPENSSL_free(data);
  return out;
}

// The mode applies only when open creates the file, and the process umask is taken off it; an
// existing file is emptied and keeps its mode.
global::Status WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return global::Error("open " + path + ": " + std::strerror(errno));
  size_t off = 0;
  // write may take only part of the text, so the loop goes on from off; an interrupted call is
  // simply repeated.
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      std::string err = std::strerror(errno);
      ::close(fd);
      return global::Error("write " + path + ": " + err);
    }
    off += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) return global::Error("close " + path + ": " + std::strerror(errno));
  return global::Status::Ok();
}

global::Expected<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return global::Error("open " + path + ": " + std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Both keys are encoded before either file is opened, so an encoding failure leaves nothing on
// disk. The private key is readable by its owner only; the public one gets 0666 less the umask,
// for example 0644 under 022.
global::Status CreateKeyPair(const std::string& private_path, const std::string& public_path) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
  if (!key) return global::Error("error generating RSA private key: " + OpenSslError());
  auto priv = EncodePem(key.get(), EVP_PKEY_KEYPAIR);
  if (!priv) return global::Error("error generating RSA private key: " + priv.error().Message(), priv.error());
  auto pub = EncodePem(key.get(), EVP_PKEY_PUBLIC_KEY);
  if (!pub) return global::Error("error generating RSA private key: " + pub.error().Message(), pub.error());
  if (auto st = WriteFile(private_path, *priv, 0600); !st) {
    return global::Error("error creating private key file: " + st.error().Message(), st.error());
  }
  if (auto st = WriteFile(public_path, *pub, 0666); !st) {
    return global::Error("error creating public key file: " + st.error().Message(), st.error());
  }
  return global::Status::Ok();
}

}  // namespace

global::Expected<KeyPair> EnsureKeyPair(const std::string& private_path, const std::string& public_path) {
  // A pair is generated only when both files are absent. If just one exists it is never
  // overwritten, since a new pair would not match it; reading the other then returns the error.
  if (!IsFileExists(private_path) && !IsFileExists(public_path)) {
    if (auto st = CreateKeyPair(private_path, public_path); !st) return st.error();
  }
  auto priv = ReadFile(private_path);
  if (!priv) return priv.error();
  auto pub = ReadFile(public_path);
  if (!pub) return pub.error();
  return KeyPair{std::move(*priv), std::move(*pub)};
}

}  // namespace tarvik::server
