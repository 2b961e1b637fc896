/*
 * Renders QR codes and checks them from outside: libpng reads the image size and the zbarimg
 * program reads the content back, so the renderer is not judged by its own code. The direct tests
 * call RenderQRCodePng with ordinary content, with the longest content that fits and with content
 * that cannot be encoded. The last test sends requests through a router to the /qrcode handler and
 * expects either the bare PNG or a JSON envelope with a code and a message. Scanning needs zbarimg
 * at /usr/bin and a writable temporary directory.
 */
#include "internal/server/api/v2/tools/qrcode_image.h"
#include "internal/server/api/v2/tools/qrcode.h"
#include "pkg/httpserver/context.h"
#include "pkg/httpserver/router.h"
#include "tests/support/fake_program.h"

#include <png.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace tarvik::api::tools {
namespace {

struct Decoded {
  unsigned width = 0;
  unsigned height = 0;
};

// Reads just the PNG header, which is enough for the size; damaged pixel data would go unnoticed
// here and is left to Scan.
Decoded PngSize(const std::string& png) {
  png_image image{};
  // libpng refuses the structure unless the version is set before the first call.
  image.version = PNG_IMAGE_VERSION;
  // An ASSERT cannot be used in a function that returns a value, so a failed read is recorded and
  // the function goes on.
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
  Decoded d{image.width, image.height};
  png_image_free(&image);
  return d;
}

// What zbarimg reads from the image, without its trailing line end.
std::string Scan(const std::string& png, const std::string& name) {
  // The path goes between single quotes in a shell command, so name must not contain one.
  const auto file = std::filesystem::path(::testing::TempDir()) / (name + ".png");
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before zbarimg opens it.
  std::ofstream(file, std::ios::binary) << png;
  std::string cmd = "/usr/bin/zbarimg --quiet --raw '" + file.string() + "' 2>/dev/null";
  // pclose runs only if popen gave a pipe. Without one the loop below is skipped and the result is
  // empty, which fails the caller's comparison.
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(cmd.c_str(), "r"), &pclose);
  std::string out;
  char buf[512];
  while (pipe && fgets(buf, sizeof buf, pipe.get())) out += buf;
  std::filesystem::remove(file);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(QRCodeImage, IsA256SquarePngThatScansBack) {
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"words", "hello world"},
      {"digits", "0123456789"},
      {"cyrillic", "Привет, мир"},
      {"link", "https://example.test/documents/6b3f7c1e-8d2a-4b5e-9f00-1a2b3c4d5e6f?tab=1"},
  };
  for (const auto& c : cases) {
    auto png = RenderQRCodePng(c.content);
    ASSERT_TRUE(png.ok()) << c.name;
    // The eight bytes of the PNG signature. Checking them first gives a clearer failure than a
    // libpng error.
    ASSERT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n") << c.name;
    auto size = PngSize(*png);
    EXPECT_EQ(size.width, 256u) << c.name;
    EXPECT_EQ(size.height, 256u) << c.name;
    EXPECT_EQ(Scan(*png, c.name), c.content) << c.name;
  }
}

TEST(QRCodeImage, LargestCodeStillFitsTheImage) {
  // 2331 bytes is what the largest code holds at level M in byte mode.
  auto png = RenderQRCodePng(std::string(2331, 'a'));
  ASSERT_TRUE(png.ok());
  // The largest QR code has 177 modules a side, so 256 pixels leave one whole pixel per module but
  // not two. The image must not grow to make room.
  EXPECT_EQ(PngSize(*png).width, 256u);
}

TEST(QRCodeImage, ContentThatCannotBeEncodedGivesTheToolsMessage) {
  struct Case {
    const char* name;
    std::string content;
    // The message is the same in every case, so only the cause tells empty content from content
    // that is too long. 2332 is one byte above the 2331 accepted in the test before.
    const char* cause;
  } cases[] = {
      {"empty", "", "no content to encode"},
      {"one byte too long", std::string(2332, 'a'), "content is too long for a QR code"},
      {"far too long", std::string(1 << 20, '7'), "content is too long for a QR code"},
  };
  for (const auto& c : cases) {
    auto png = RenderQRCodePng(c.content);
    ASSERT_FALSE(png.ok()) << c.name;
    EXPECT_EQ(png.error().Message(), "Что-то пошло не так") << c.name;
    // Stops here on a missing cause, because the next line dereferences it.
    ASSERT_NE(png.error().Cause(), nullptr) << c.name;
    EXPECT_EQ(png.error().Cause()->Message(), c.cause) << c.name;
  }
}

TEST(QRCodeRoute, AnswersThePngOrTheEnvelope) {
  tarvik::testing::FakeProgram program(std::make_shared<settings::Config>("tarvik-server", "/tmp", "/tmp", ""), false);
  httpserver::Router router;
  router.POST("/qrcode", QRCode(program));
  // Runs one request through the router and returns the context, so that status and body can be
  // read afterwards.
  auto post = [&](std::string body) {
    httpserver::Request req;
    req.method = "POST";
    req.target = "/qrcode";
    req.body = std::move(body);
    auto c = std::make_unique<httpserver::Context>(req, std::stop_token{});
    router.Serve(*c);
    return c;
  };
  auto ok = post(R"({"content":"hello world"})");
  ASSERT_EQ(ok->Status(), 200);
  // A reference into the context, so ok must stay alive while png is used.
  const std::string& png = ok->AnswerState().body;
  Decoded size = PngSize(png);
  EXPECT_EQ(size.width, 256u);
  EXPECT_EQ(size.height, 256u);
  EXPECT_EQ(Scan(png, "route"), "hello world");

  // Content that cannot be encoded answers 4000 without the cause, while a body that is not JSON
  // answers 4006 with status 422.
  EXPECT_EQ(post(R"({"content":""})")->AnswerState().body, R"({"code":4000,"msg":"Что-то пошло не так"})");
  auto bad = post("not json");
  EXPECT_EQ(bad->Status(), 422);
  EXPECT_EQ(bad->AnswerState().body, R"({"code":4006,"msg":"Предоставлен недопустимый json"})");
}

}  // namespace
}  // namespace tarvik::api::tools
