#include "internal/server/api/v2/tools/qrcode_image.h"

#include <png.h>
#include <qrencode.h>

#include <cerrno>
#include <algorithm>
#include <memory>
#include <vector>

namespace tarvik::api::tools {
namespace {

using global::Error;
using global::Expected;

constexpr int kQuietZone = 4;
// No QR code at level M holds more than this many characters (all digits, version 40); longer
// content is refused before the encoder spends time on it.
constexpr size_t kMaxContentBytes = 5596;

struct QRcodeFree {
  void operator()(QRcode* q) const { QRcode_free(q); }
};
using QRcodePtr = std::unique_ptr<QRcode, QRcodeFree>;

Expected<QRcodePtr> Encode(std::string_view content) {
  if (content.empty()) return Error("no content to encode");
  if (content.size() > kMaxContentBytes) return Error("content is too long for a QR code");
  // The string encoder picks the densest mode per segment but stops at a NUL byte; content
  // holding one is encoded byte by byte.
  QRcode* code;
  errno = 0;
  if (content.find('\0') == std::string_view::npos) {
    std::string text(content);
    code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  } else {
    code = QRcode_encodeData(static_cast<int>(content.size()),
                             reinterpret_cast<const unsigned char*>(content.data()), 0, QR_ECLEVEL_M);
  }
  if (!code) {
    return Error(errno == ERANGE ? "content is too long for a QR code" : "QR encoding failed");
  }
  return QRcodePtr(code);
}

// One byte per pixel, 0 black, 255 white; modules are scaled by the largest whole factor that
// fits and the code is centred.
std::vector<unsigned char> Draw(const QRcode& code) {
  const int modules = code.width + 2 * kQuietZone;
  const int scale = kQRCodeImageSize / modules;
  const int offset = (kQRCodeImageSize - modules * scale) / 2 + kQuietZone * scale;
  std::vector<unsigned char> pixels(kQRCodeImageSize * kQRCodeImageSize, 255);
  for (int y = 0; y < code.width; ++y) {
    for (int x = 0; x < code.width; ++x) {
      if ((code.data[y * code.width + x] & 1) == 0) continue;
      for (int dy = 0; dy < scale; ++dy) {
        unsigned char* row = &pixels[(offset + y * scale + dy) * kQRCodeImageSize + offset + x * scale];
        std::fill(row, row + scale, 0);
      }
    }
  }
  return pixels;
}

Expected<std::string> WritePng(const std::vector<unsigned char>& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kQRCodeImageSize;
  image.height = kQRCodeImageSize;
  image.format = PNG_FORMAT_GRAY;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return Error(std::string("png: ") + image.message);
  }
  std::string png(size, '\0');
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return Error(std::string("png: ") + image.message);
  }
  png.resize(size);
  return png;
}

}  // namespace

Expected<std::string> RenderQRCodePng(std::string_view content) {
  auto code = Encode(content);
  if (!code) return Error(std::string(kQRCodeFailedMessage), code.error());
  auto png = WritePng(Draw(**code));
  if (!png) return Error(std::string(kQRCodeFailedMessage), png.error());
  return png;
}

}  // namespace tarvik::api::tools
