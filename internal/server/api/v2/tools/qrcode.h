#pragma once
// POST "/tools/qrcode": the content of the body as a 256 by 256 PNG QR code.

#include <string>
#include <string_view>

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::api::tools {

// The body of the QR code tool.
struct QRCodeRequest {
  std::string Content;  // "content"
};

httpserver::Handler QRCode(common::IProgram& program);

}  // namespace tarvik::api::tools
