/*
 * Checks the configured S3 endpoint and then builds the Program around a client for it. NewProgram
 * turns down an endpoint that is empty, has another scheme, or is plain http to a host that
 * LoopbackHttp does not accept. These checks run before any client exists, so a bad setting comes
 * back as an error and no Program is made. The constructor itself checks nothing, so a Program
 * made directly skips them.
 */
#include "internal/updater/program.h"

#include <arpa/inet.h>

#include "pkg/gofmt/gofmt.h"

namespace tarvik::updater {

using global::Error;

namespace {

// Update archives are restored into a database cluster and migrate the databases, so they come
// over TLS; plain http is taken only from a loopback address (a storage on this machine).
bool LoopbackHttp(std::string_view endpoint) {
  if (!endpoint.starts_with("http://")) return false;
  // The scheme is 7 characters long, and the authority ends at the first slash, question mark or
  // hash. With none of these the search gives npos and the whole rest is kept.
  std::string_view authority = endpoint.substr(7);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;  // user info: the host is after it
  std::string_view host;
  if (authority.starts_with('[')) {
    const size_t end = authority.find(']');
    if (end == std::string_view::npos) return false;
    // An IPv6 host stands in brackets because it holds colons itself: "[::1]:9000" has its closing
    // bracket at index 4, so three characters from index 1 give "::1".
    host = authority.substr(1, end - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host == "localhost" || host == "::1") return true;
  in_addr address{};
  const std::string text(host);
  return inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

}  // namespace

// The logger is kept as a reference and must outlive the Program, while the configuration is
// shared through its pointer.
Program::Program(CommandContext context, std::shared_ptr<settings::Config> config, logging::Logger& logger,
                 miniostorage::S3Client client, std::optional<global::Ed25519PublicKey> publicKey,
                 ProgramOptions options)
    : mContext(std::move(context)), mConfig(std::move(config)), mLogger(logger), mS3Client(std::move(client)),
      mPublicKey(publicKey), mOptions(std::move(options)) {}

global::Expected<std::unique_ptr<Program>> NewProgram(CommandContext context, std::shared_ptr<settings::Config> config,
                                                      logging::Logger& logger,
                                                      std::optional<global::Ed25519PublicKey> publicKey,
                                                      ProgramOptions options) {
  // config is dereferenced without a test, so it must not be null. s3 refers into the object that
  // config owns, and it is read before the pointer is moved away below.
  const auto& s3 = config->Opts().Updater.S3;
  if (s3.Endpoint.empty()) return Error("ошибка инициализации S3-клиента: updater.s3.endpoint is empty");
  if (!s3.Endpoint.starts_with("http://") && !s3.Endpoint.starts_with("https://")) {
    return Error("ошибка инициализации S3-клиента: updater.s3.endpoint " + gofmt::Quote(s3.Endpoint) +
                 " does not start with http:// or https://");
  }
  if (s3.Endpoint.starts_with("http://") && !LoopbackHttp(s3.Endpoint)) {
    return Error("ошибка инициализации S3-клиента: updater.s3.endpoint " + gofmt::Quote(s3.Endpoint) +
                 " is plain http: updates are taken over https, or over http from a loopback address only");
  }
  miniostorage::S3ClientConfig client;
  client.endpoint = s3.Endpoint;
  client.accessKey = s3.AccessKey;
  client.secretKey = s3.Secret;
  client.region = s3.Region;
  client.timeout = std::chrono::seconds(0);  // archives are large: no limit on a transfer
  // Copied, not moved: options still has to reach the Program whole in the return statement.
  client.onRequestHead = options.onRequestHead;
  return std::make_unique<Program>(std::move(context), std::move(config), logger,
                                   miniostorage::S3Client(std::move(client)), publicKey, std::move(options));
}

}  // namespace tarvik::updater
