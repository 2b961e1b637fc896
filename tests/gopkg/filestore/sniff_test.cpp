/*
 * Checks the MIME type that DetectContentType derives from the first bytes of a file: binary
 * signatures, markup, plain text, and application/octet-stream for other binary data.
 */
#include "gopkg/filestore/sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvik::filestore {
namespace {

using namespace std::string_literals;

TEST(DetectContentType, KnownSignaturesAndText) {
  struct Case {
    const char* what;
    std::string head;
    std::string type;
  };
  // The s suffix keeps the NUL bytes inside the literals; a plain literal would be cut at the
  // first one. "<htmlx>" stays plain text because the tag name must end after "html".
  const Case cases[] = {
      {"pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj"s, "application/pdf"},
      {"png", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF\0"s, "image/jpeg"},
      {"gif", "GIF89a\x01\0\x01\0\x80\0\0"s, "image/gif"},
      // An .xlsx is a ZIP archive.
      {"xlsx", "PK\x03\x04\x14\0\x06\0\x08\0\0\0!\0[Content_Types].xml"s, "application/zip"},
      {"html", "  \n<!DOCTYPE html>\n<html><body>x</body></html>"s, "text/html; charset=utf-8"},
      {"html tag case", "<HtMl>"s, "text/html; charset=utf-8"},
      {"not a tag", "<htmlx>"s, "text/plain; charset=utf-8"},
      {"utf-8 text", "Отчёт за март: 100 %\n"s, "text/plain; charset=utf-8"},
      {"empty", ""s, "text/plain; charset=utf-8"},
      {"binary", "\x01\x02\x03garbage"s, "application/octet-stream"},
      {"xml", "<?xml version=\"1.0\"?><a/>"s, "text/xml; charset=utf-8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetectContentType(c.head), c.type) << c.what;
  }
}

TEST(DetectContentType, LooksAtTheFirst512BytesOnly) {
  std::string head(512, 'a');
  EXPECT_EQ(DetectContentType(head + "\x01"), "text/plain; charset=utf-8");
  // Here the control byte sits at index 511, the last one examined; above it sits at index 512 and
  // is ignored.
  EXPECT_EQ(DetectContentType(std::string(511, 'a') + "\x01"), "application/octet-stream");
}

}  // namespace
}  // namespace tarvik::filestore
