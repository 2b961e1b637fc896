#include "internal/updater/program.h"

#include "pkg/gofmt/gofmt.h"

namespace tarvik::updater {

using global::Error;

Program::Program(CommandContext context, std::shared_ptr<settings::Config> config, logging::Logger& logger,
                 miniostorage::S3Client client, std::optional<global::Ed25519PublicKey> publicKey,
                 ProgramOptions options)
    : mContext(std::move(context)), mConfig(std::move(config)), mLogger(logger), mS3Client(std::move(client)),
      mPublicKey(publicKey), mOptions(std::move(options)) {}

global::Expected<std::unique_ptr<Program>> NewProgram(CommandContext context, std::shared_ptr<settings::Config> config,
                                                      logging::Logger& logger,
                                                      std::optional<global::Ed25519PublicKey> publicKey,
                                                      ProgramOptions options) {
  const auto& s3 = config->Opts().Updater.S3;
  if (s3.Endpoint.empty()) return Error("ошибка инициализации S3-клиента: updater.s3.endpoint is empty");
  if (!s3.Endpoint.starts_with("http://") && !s3.Endpoint.starts_with("https://")) {
    return Error("ошибка инициализации S3-клиента: updater.s3.endpoint " + gofmt::Quote(s3.Endpoint) +
                 " does not start with http:// or https://");
  }
  miniostorage::S3ClientConfig client;
  client.endpoint = s3.Endpoint;
  client.accessKey = s3.AccessKey;
  client.secretKey = s3.Secret;
  client.region = s3.Region;
  client.timeout = std::chrono::seconds(0);  // archives are large: no limit on a transfer
  client.onRequestHead = options.onRequestHead;
  return std::make_unique<Program>(std::move(context), std::move(config), logger,
                                   miniostorage::S3Client(std::move(client)), publicKey, std::move(options));
}

}  // namespace tarvik::updater
