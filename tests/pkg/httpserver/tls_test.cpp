/*
 * Both tests run a TLS server over loopback. One writes a fresh key and certificate to a temporary
 * directory, serves a route with them and reads the answer through a bare OpenSSL client; the
 * other names files that do not exist and expects Listen to report it. The files must be written
 * before Listen, and the port is asked for only afterwards because the address leaves its choice
 * to the system. The client helper turns a failed connection or handshake into a text that cannot
 * equal the expected status line.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "pkg/httpserver/server.h"

namespace tarvik::httpserver {
namespace {

// A self-signed certificate for 127.0.0.1 and its key, written as PEM files.
void WriteSelfSigned(const std::string& cert_path, const std::string& key_path) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  // X.509 counts versions from zero, so 2 means version 3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // The issuer is the subject itself, and the key that signs is the one certified. All fields are
  // set before signing because the signature covers them.
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  FILE* f = std::fopen(cert_path.c_str(), "w");
  PEM_write_X509(f, cert);
  std::fclose(f);
  f = std::fopen(key_path.c_str(), "w");
  // No cipher and no passphrase: the key is stored unencrypted, so loading it needs no prompt.
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
}

// One request over TLS; the answer's status line.
std::string StatusLineOverTls(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "no connection";
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  std::string answer;
  if (SSL_connect(ssl) == 1) {
    // "Connection: close" makes the server end the connection after its answer, which is what ends
    // the read loop below.
    std::string req = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    SSL_write(ssl, req.data(), static_cast<int>(req.size()));
    char buf[4096];
    int n;
    while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(n));
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  // Without a line end, find gives npos and substr returns the whole text, so a failed handshake
  // yields an empty string.
  return answer.substr(0, answer.find("\r\n"));
}

TEST(TlsServer, ServesHttpsWithTheConfiguredCertificate) {
  auto dir = std::filesystem::temp_directory_path() / ("tarvik-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  WriteSelfSigned((dir / "cert.pem").string(), (dir / "key.pem").string());
  Router router;
  // The status carries what the handler saw: 204 only when the context reports TLS, otherwise 500.
  router.GET("/health", [](Context& c) { c.WriteStatus(c.IsTLS() ? 204 : 500); });
  ServerOptions o;
  o.address = "127.0.0.1:0";
  o.tls = true;
  o.cert_file = (dir / "cert.pem").string();
  o.key_file = (dir / "key.pem").string();
  Server server(router, o);
  ASSERT_TRUE(server.Listen().ok());
  server.Start();
  EXPECT_EQ(StatusLineOverTls(server.Port()), "HTTP/1.1 204 No Content");
  server.Stop();
  std::filesystem::remove_all(dir);
}

TEST(TlsServer, AMissingCertificateFailsListen) {
  Router router;
  ServerOptions o;
  o.address = "127.0.0.1:0";
  o.tls = true;
  o.cert_file = "/nonexistent/cert.pem";
  o.key_file = "/nonexistent/key.pem";
  Server server(router, o);
  auto st = server.Listen();
  ASSERT_FALSE(st.ok());
  // Searching backwards from position 0 can match only at the start, so this is a prefix check;
  // the system's own error text after it stays open.
  EXPECT_EQ(st.error().Message().rfind("open /nonexistent/cert.pem: ", 0), 0u) << st.error().Message();
}

}  // namespace
}  // namespace tarvik::httpserver
