/*
 * Names a content type from the first bytes of a file by trying signatures in a fixed order: HTML
 * tags, the XML declaration, exact prefixes, containers, then MP4. If none fits, a scan for binary
 * control bytes decides between a generic binary type and UTF-8 plain text. The matchers work on
 * views of the caller's data and keep no state.
 */
#include "gopkg/filestore/sniff.h"

#include <array>
#include <cstdint>

namespace tarvik::filestore {
namespace {

bool IsWhitespace(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

bool IsTagTerminator(unsigned char c) { return c == ' ' || c == '>'; }

// An HTML tag opening the document (case-insensitive, whitespace skipped), followed by a space
// or ">".
constexpr std::array<std::string_view, 17> kHtmlTags = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
    "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};

struct Exact {
  // Filled from sv literals, which carry their length, so a signature may contain zero bytes; a
  // plain C string would end at the first one.
  std::string_view sig;
  std::string_view type;
};

using namespace std::string_view_literals;

// Checked in this order after the HTML tags; the first match wins.
const Exact kExact[] = {
    {"%PDF-"sv, "application/pdf"},
    {"%!PS-Adobe-"sv, "application/postscript"},
    {"\xFE\xFF"sv, "text/plain; charset=utf-16be"},
    {"\xFF\xFE"sv, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF"sv, "text/plain; charset=utf-8"},
    {"\x00\x00\x01\x00"sv, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "image/x-icon"},
    {"BM"sv, "image/bmp"},
    {"GIF87a"sv, "image/gif"},
    {"GIF89a"sv, "image/gif"},
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"},
    {"\xFF\xD8\xFF"sv, "image/jpeg"},
    {"ID3"sv, "audio/mpeg"},
    {"OggS\x00"sv, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "audio/midi"},
    {"\x1A\x45\xDF\xA3"sv, "video/webm"},
    {"\x00\x01\x00\x00"sv, "font/ttf"},
    {"OTTO"sv, "font/otf"},
    {"ttcf"sv, "font/collection"},
    {"wOFF"sv, "font/woff"},
    {"wOF2"sv, "font/woff2"},
    {"\x1F\x8B\x08"sv, "application/x-gzip"},
    {"PK\x03\x04"sv, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
    {"\x00\x61\x73\x6D"sv, "application/wasm"},
};

// RIFF-style containers: 4 bytes, any 4 bytes, then a form type.
struct Container {
  // head is compared at offset 0 and form at offset 8; the four bytes between them are ignored.
  std::string_view head, form, type;
};
const Container kContainers[] = {
    {"RIFF"sv, "WEBPVP"sv, "image/webp"},
    {"FORM"sv, "AIFF"sv, "audio/aiff"},
    {"RIFF"sv, "AVI "sv, "video/avi"},
    {"RIFF"sv, "WAVE"sv, "audio/wave"},
};

bool StartsWith(std::string_view data, std::string_view sig) {
  return data.size() >= sig.size() && data.substr(0, sig.size()) == sig;
}

bool MatchesHtml(std::string_view data) {
  std::size_t i = 0;
  while (i < data.size() && IsWhitespace(static_cast<unsigned char>(data[i]))) ++i;
  data.remove_prefix(i);
  for (std::string_view tag : kHtmlTags) {
    // One byte more than the tag is needed, since the terminator after it is read below. A bare
    // "<P" at the end of the data is no match.
    if (data.size() < tag.size() + 1) continue;
    bool same = true;
    for (std::size_t k = 0; k < tag.size() && same; ++k) {
      unsigned char c = static_cast<unsigned char>(data[k]);
      // Only the data is folded to upper case, so entries in kHtmlTags must be written in upper
      // case. For "<body>", the entry "<B" matches its letters but fails on the terminator, and
      // the later "<BODY" succeeds.
      if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
      same = c == static_cast<unsigned char>(tag[k]);
    }
    if (same && IsTagTerminator(static_cast<unsigned char>(data[tag.size()]))) return true;
  }
  return false;
}

bool MatchesXml(std::string_view data) {
  std::size_t i = 0;
  while (i < data.size() && IsWhitespace(static_cast<unsigned char>(data[i]))) ++i;
  // Unlike the HTML tags, this comparison is case-sensitive.
  return StartsWith(data.substr(i), "<?xml");
}

// ISO base media files: an "ftyp" box whose brands include one beginning "mp4".
bool MatchesMp4(std::string_view data) {
  if (data.size() < 12) return false;
  std::uint32_t box = 0;
  // The box length is big-endian: the bytes 00 00 00 18 give 24.
  for (int k = 0; k < 4; ++k) box = (box << 8) | static_cast<unsigned char>(data[k]);
  // The whole box must lie within the data, which keeps the reads in the loop in range. A box
  // longer than the sniffed head is therefore not recognized.
  if (data.size() < box || box % 4 != 0 || data.substr(4, 4) != "ftyp") return false;
  // Brands are four bytes apart. A box of 24 is checked at offsets 8, 16 and 20.
  for (std::size_t st = 8; st + 3 <= box; st += 4) {
    if (st == 12) continue;  // the minor version, not a brand
    if (data.substr(st, 3) == "mp4") return true;
  }
  return false;
}

bool IsBinaryByte(unsigned char c) {
  // Tab, line feed, form feed, carriage return and escape (0x1B) are left out and so count as
  // text, as do bytes from 0x80 up, which UTF-8 text needs.
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string DetectContentType(std::string_view head) {
  // The limit also holds for the final scan: a binary byte after the first 512 has no effect.
  if (head.size() > kSniffLength) head = head.substr(0, kSniffLength);
  if (MatchesHtml(head)) return "text/html; charset=utf-8";
  if (MatchesXml(head)) return "text/xml; charset=utf-8";
  for (const auto& e : kExact) {
    if (StartsWith(head, e.sig)) return std::string(e.type);
  }
  for (const auto& c : kContainers) {
    if (head.size() >= 8 + c.form.size() && StartsWith(head, c.head) && head.substr(8, c.form.size()) == c.form) {
      return std::string(c.type);
    }
  }
  if (MatchesMp4(head)) return "video/mp4";
  // Empty input matches no signature, skips this loop and comes out as plain text.
  for (char ch : head) {
    if (IsBinaryByte(static_cast<unsigned char>(ch))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace tarvik::filestore
