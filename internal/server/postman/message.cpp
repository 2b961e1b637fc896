/*
 * Builds a multipart/mixed message by appending to one string: the headers, a blank line, the text
 * part, the attachment parts and the closing boundary. The date, boundary and id come from the
 * caller, so equal input gives equal output. The helpers keep lines within their limits and choose
 * an encoding wherever plain ASCII will not do: encoded words for the subject, Base64 for the
 * body, a second parameter form for file names.
 */
#include "internal/server/postman/message.h"

#include <ctime>

#include "gopkg/filestore/sniff.h"
#include "internal/server/postman/mime_parts.h"
#include "pkg/global/base64.h"
#include "pkg/global/text.h"
#include "pkg/global/utf8.h"

namespace tarvik::postman {
namespace {

constexpr std::string_view kCrlf = "\r\n";
constexpr size_t kFoldAt = 78;         // recommended header line length
constexpr size_t kLineLimit = 998;     // longest line a message may carry
constexpr size_t kBase64Line = 76;     // Base64 body lines
constexpr size_t kWordLine = 76;       // longest line that holds an encoded word (RFC 2047)
constexpr std::string_view kSubjectName = "Subject:";
constexpr std::string_view kWordStart = "=?UTF-8?B?", kWordEnd = "?=";

// The bytes an encoded word may carry on a line that already holds `used` characters: whole
// Base64 groups of 3 bytes in 4 characters.
constexpr size_t WordPayload(size_t used) {
  // The first subject line has 9 characters used: 76 - 9 - 10 - 2 = 55, which holds 13 groups, so
  // 39 bytes. A later line has 1 used: 63 left, 15 groups, 45 bytes. The subtraction is unsigned,
  // so used must not exceed 64.
  return (kWordLine - used - kWordStart.size() - kWordEnd.size()) / 4 * 3;
}

// "Name: a, b, c" folded between addresses where a line would grow past kFoldAt.
void AddressHeader(std::string& out, std::string_view name, const std::vector<std::string>& addresses) {
  out += name;
  out += ": ";
  size_t line = name.size() + 2;
  for (size_t i = 0; i < addresses.size(); ++i) {
    const std::string& a = addresses[i];
    if (i > 0) {
      // The 2 stands for the comma and blank. With 40 characters on the line, an address of 36
      // still fits (78) and one of 37 moves to a new line, whose leading blank counts as 1. An
      // address longer than the limit is never split.
      if (line + 2 + a.size() > kFoldAt) {
        out += ",\r\n ";
        line = 1;
      } else {
        out += ", ";
        line += 2;
      }
    }
    out += a;
    line += a.size();
  }
  out += kCrlf;
}

// The text ends with CRLF only when its last line is full: 57 bytes give 76 characters and a CRLF,
// 58 bytes give a second line of 4 characters without one. Callers therefore add their own line
// end.
std::string Base64Lines(std::string_view bytes) {
  std::string out;
  auto w = NewLineSplitterWriter(out, kBase64Line, std::string(kCrlf));
  w.Write(global::Base64Encode(bytes));
  return out;
}

// The domain of the sender for the Message-ID: a plain host name, else "localhost".
std::string IdDomain(std::string_view from) {
  size_t at = from.rfind('@');
  std::string_view d = at == std::string_view::npos ? std::string_view{} : from.substr(at + 1);
  if (d.empty()) return "localhost";
  for (unsigned char c : d) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok) return "localhost";
  }
  return std::string(d);
}

// True when the name can stand between double quotes unchanged; a quote or backslash would end the
// quoted text early or escape what follows. Blanks and an empty name pass.
bool IsPlainFileName(std::string_view name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
  }
  return true;
}

void Debug(const DebugLine& debug, std::string_view line) {
  if (debug) debug(line);
}

}  // namespace

std::vector<std::string> EncodeSubjectWords(std::string_view subject) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < subject.size()) {
    // "Subject: " before the first word, one folding space before each later one.
    const size_t payload = WordPayload(words.empty() ? kSubjectName.size() + 1 : 1);
    // Whole characters only: a word never ends inside a multi-byte character.
    size_t end = i;
    // With a payload of 39 and two-byte letters, 19 letters take 38 bytes and the twentieth would
    // reach 40, so the word ends at 38. The test end > i lets the first character in whatever its
    // size, so each round moves forward.
    for (size_t next = i; next < subject.size();) {
      global::DecodeUtf8(subject, next);
      if (next - i > payload && end > i) break;
      end = next;
    }
    words.push_back(std::string(kWordStart) + global::Base64Encode(subject.substr(i, end - i)) + std::string(kWordEnd));
    i = end;
  }
  return words;
}

std::string FormatDate(std::chrono::system_clock::time_point t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[64];
  // The names come from the tables above because strftime would follow the process locale, while
  // mail dates need the English ones.
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

bool IsSevenBitText(std::string_view body) {
  size_t line = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(body[i]);
    if (c == 0 || c >= 0x80) return false;
    if (c == '\r') {
      if (i + 1 >= body.size() || body[i + 1] != '\n') return false;
      continue;
    }
    if (c == '\n') {
      line = 0;
      continue;
    }
    // CR and LF are not counted: 998 bytes before a CRLF pass, 999 send the body to Base64.
    if (++line > kLineLimit) return false;
  }
  return true;
}

std::string FileNameParameters(std::string_view name) {
  if (IsPlainFileName(name)) return "filename=\"" + std::string(name) + "\"";
  // The second form for readers of RFC 2231 parameters; its value characters are RFC 5987's.
  return "filename=\"=?UTF-8?B?" + global::Base64Encode(name) + "?=\"; filename*=UTF-8''" +
         global::PercentEncode(name, "!#$&+^`|");
}

std::string BuildMessage(const MailMessage& msg, const std::vector<Attachment>& attachments, const MessageSources& src,
                         const DebugLine& debug) {
  const std::string& b = src.boundary;
  std::string out;
  Debug(debug, "Put headers");
  out += "From: " + msg.From + "\r\n";
  AddressHeader(out, "To", msg.To.value_or(std::vector<std::string>{}));
  if (!msg.Cc.empty()) AddressHeader(out, "Cc", msg.Cc);
  if (!msg.ReplyTo.empty()) AddressHeader(out, "Reply-To", msg.ReplyTo);
  out += kSubjectName;
  for (const auto& word : EncodeSubjectWords(msg.Subject)) {
    // Only the bare header name ends in a colon, since every word ends in "?=", so this tells the
    // first word from the folded ones. An empty subject has no words and leaves "Subject:" alone.
    out += out.back() == ':' ? " " : "\r\n ";
    out += word;
  }
  out += kCrlf;
  out += "Date: " + FormatDate(src.date) + "\r\n";
  out += "Message-ID: <" + src.messageIdLocal + "@" + IdDomain(msg.From) + ">\r\n";
  Debug(debug, "Mark content to accept multiple contents");
  out += "MIME-Version: 1.0\r\n";
  // The quotes are needed because a boundary from generateDelimiter contains "=", which an
  // unquoted parameter value may not hold.
  out += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n";
  out += "\r\nThis is a multipart message in MIME format.\r\n";

  Debug(debug, "Put message");
  const bool plain = IsSevenBitText(msg.Body);
  out += "\r\n--" + b + "\r\n";
  out += "Content-Type: text/plain; charset=\"utf-8\"; format=flowed\r\n";
  out += plain ? "Content-Transfer-Encoding: 7bit\r\n" : "Content-Transfer-Encoding: base64\r\n";
  out += kCrlf;
  out += plain ? msg.Body : Base64Lines(msg.Body);
  // The line break directly before a boundary belongs to the boundary, so this one closes the last
  // line of the body and the next "\r\n--" brings its own.
  out += kCrlf;

  // The mail's own file list decides: attachments passed with an empty msg.Files are not written.
  if (!msg.Files.empty()) {
    Debug(debug, "Put file attachment");
    for (const auto& a : attachments) {
      out += "\r\n--" + b + "\r\n";
      // The type is judged from the first bytes of the content, not from the file name.
      out += "Content-Type: " +
             filestore::DetectContentType(std::string_view(a.content).substr(0, filestore::kSniffLength)) + "\r\n";
      out += "Content-Transfer-Encoding: base64\r\n";
      out += "Content-Disposition: attachment; " + FileNameParameters(a.name) + "\r\n";
      out += kCrlf;
      out += Base64Lines(a.content);
      out += kCrlf;
    }
  }
  out += "\r\n--" + b + "--\r\n";
  return out;
}

}  // namespace tarvik::postman
