/*
 * Answers a request with the PNG of a QR code: the body is decoded first, then its content is
 * rendered, and the resulting bytes go out as image/png.
 */
#include "internal/server/api/v2/tools/qrcode.h"

#include <boost/json/parse.hpp>

#include "internal/server/api/v2/tools/qrcode_image.h"
#include "internal/server/response/response.h"
#include "pkg/httpserver/context.h"

namespace tarvik::api::tools {
namespace {

// Any JSON object; "content" must be a text when present.
std::optional<QRCodeRequest> Decode(std::string_view body) {
  boost::system::error_code ec;
  auto v = boost::json::parse(body, ec);
  if (ec || !v.is_object()) return std::nullopt;
  QRCodeRequest r;
  if (const auto* c = v.get_object().if_contains("content")) {
    // A missing or null "content" leaves Content empty, so {} passes here and is refused by the
    // renderer with its own message, not as wrong JSON.
    if (c->is_string()) r.Content = std::string(c->get_string());
    else if (!c->is_null()) return std::nullopt;
  }
  return r;
}

}  // namespace

httpserver::Handler QRCode(common::IProgram&) {
  return [](httpserver::Context& c) {
    auto req = Decode(c.Body());
    if (!req) {
      response::ErrorWrongJson(c);
      return;
    }
    auto png = RenderQRCodePng(req->Content);
    if (!png) {
      response::Error(c, png.error().Message());
      return;
    }
    c.Data(200, "image/png", std::move(*png));
  };
}

}  // namespace tarvik::api::tools
