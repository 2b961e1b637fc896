#pragma once
// Trust for TLS peers, made once and shared by many connections: TLS 1.2 or later, the system's
// certificate store (SSL_CERT_FILE and SSL_CERT_DIR are honoured) plus the certificates of an
// extra PEM file when one is given. Its definition lives with the connection (blocking_stream.h).

#include <memory>
#include <string>

#include "pkg/global/error.h"

namespace tarvik::netclient {

class TlsTrust;
global::Expected<std::shared_ptr<const TlsTrust>> NewTlsTrust(const std::string& caFile);

}  // namespace tarvik::netclient
