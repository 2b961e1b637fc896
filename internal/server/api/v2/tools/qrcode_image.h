#pragma once
// The QR code tool's image: content encoded at error-correction level M, drawn black on white
// with a four-module quiet zone as a 256 by 256 PNG.

#include <string>
#include <string_view>

#include "pkg/global/error.h"

namespace tarvik::api::tools {

inline constexpr int kQRCodeImageSize = 256;
// What the tool answers when the content cannot be encoded (empty, or too long for the
// largest code at level M).
inline constexpr std::string_view kQRCodeFailedMessage = "Что-то пошло не так";

// The PNG bytes. The error's message is kQRCodeFailedMessage; its cause says why.
global::Expected<std::string> RenderQRCodePng(std::string_view content);

}  // namespace tarvik::api::tools
