/*
 * Checks the text of a mail from headers to closing boundary, then the helpers that build its
 * pieces and the form it takes on the SMTP connection. Most tests change one thing in the Simple
 * message, build it with the Fixed sources so that date, boundary and id are known, and take the
 * result apart with the header helpers or by searching for the boundary. Expected values are
 * written out byte by byte or decoded back to the input, so line lengths and line ends matter as
 * much as content.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "internal/server/postman/message.h"
#include "internal/server/postman/mime_parts.h"
#include "internal/server/postman/smtp_client.h"
#include "pkg/global/base64.h"

namespace tarvik::postman {
namespace {

using namespace std::chrono;

// Replaces what would differ between runs: the time, 5 March 2024 10:04:05 UTC, the boundary, and
// the id that becomes the left part of Message-ID.
MessageSources Fixed() {
  return {sys_days{2024y / March / 5} + 10h + 4min + 5s, "BOUNDARY", "d1b8c0de-0000-4000-8000-000000000001"};
}

MailMessage Simple() {
  MailMessage m;
  m.From = "sender@example.ru";
  m.To = std::vector<std::string>{"a@example.ru", "b@example.ru"};
  m.Subject = "Hi";
  m.Body = "Hello.";
  return m;
}

// Cuts at the blank line but keeps the CRLF of the last header, so loops over the result find a
// line end after each line.
std::string Headers(const std::string& message) { return message.substr(0, message.find("\r\n\r\n") + 2); }

std::vector<std::string> HeaderNames(const std::string& message) {
  std::vector<std::string> names;
  std::string h = Headers(message);
  for (size_t pos = 0; pos < h.size();) {
    size_t end = h.find("\r\n", pos);
    std::string line = h.substr(pos, end - pos);
    // A line that begins with a blank continues the header above it and has no name of its own.
    if (!line.empty() && line[0] != ' ') names.push_back(line.substr(0, line.find(':')));
    pos = end + 2;
  }
  return names;
}

// The unfolded value of a header (line ends removed, the folding blank kept).
std::string HeaderValue(const std::string& message, const std::string& name) {
  std::string h = Headers(message);
  // Takes the first match anywhere in the headers. Asking for "To" would also match inside
  // "Reply-To", so it works only while To is written first.
  size_t pos = h.find(name + ": ");
  if (pos == std::string::npos) return {};
  std::string value;
  pos += name.size() + 2;
  for (;;) {
    size_t end = h.find("\r\n", pos);
    value += h.substr(pos, end - pos);
    pos = end + 2;
    // The next line belongs to this value only if it starts with a blank; that blank is then added
    // as part of the value.
    if (pos >= h.size() || h[pos] != ' ') return value;
  }
}

// Pins the whole layout. Even the plain ASCII subject "Hi" is written as an encoded word, SGk=
// being its Base64.
TEST(MailMessage, ASimpleMailIsExactlyTheseBytes) {
  EXPECT_EQ(BuildMessage(Simple(), {}, Fixed()),
            "From: sender@example.ru\r\n"
            "To: a@example.ru, b@example.ru\r\n"
            "Subject: =?UTF-8?B?SGk=?=\r\n"
            "Date: Tue, 05 Mar 2024 10:04:05 +0000\r\n"
            "Message-ID: <d1b8c0de-0000-4000-8000-000000000001@example.ru>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"BOUNDARY\"\r\n"
            "\r\nThis is a multipart message in MIME format.\r\n"
            "\r\n--BOUNDARY\r\n"
            "Content-Type: text/plain; charset=\"utf-8\"; format=flowed\r\n"
            "Content-Transfer-Encoding: 7bit\r\n"
            "\r\nHello.\r\n"
            "\r\n--BOUNDARY--\r\n");
}

// Bcc recipients must not appear anywhere in the text, since every recipient gets the same bytes.
// The callback reports the building steps, and without files there are just these three.
TEST(MailMessage, HeadersInOrderWithCcAndReplyToAndNeverBcc) {
  auto m = Simple();
  m.Cc = {"c@example.ru"};
  m.Bcc = {"hidden@example.ru"};
  m.ReplyTo = {"r1@example.ru", "r2@example.ru"};
  std::vector<std::string> lines;
  std::string text = BuildMessage(m, {}, Fixed(), [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_EQ(HeaderNames(text), (std::vector<std::string>{"From", "To", "Cc", "Reply-To", "Subject", "Date", "Message-ID",
                                                         "MIME-Version", "Content-Type"}));
  EXPECT_EQ(HeaderValue(text, "Reply-To"), "r1@example.ru, r2@example.ru");
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_EQ(lines, (std::vector<std::string>{"Put headers", "Mark content to accept multiple contents", "Put message"}));

  // A sender without "@" has no domain to put into Message-ID, so localhost takes its place.
  m.From = "no-domain";
  EXPECT_EQ(HeaderValue(BuildMessage(m, {}, Fixed()), "Message-ID"), "<d1b8c0de-0000-4000-8000-000000000001@localhost>");
}

TEST(MailMessage, LongAddressListsFoldBetweenAddresses) {
  auto m = Simple();
  std::vector<std::string> to;
  std::string joined;
  // Ten addresses of 22 characters and two of 23, with eleven separators, make 288 characters, far
  // more than one line of 78 can hold.
  for (int i = 0; i < 12; ++i) {
    to.push_back("recipient-" + std::to_string(i) + "@example.ru");
    joined += (i ? ", " : "") + to.back();
  }
  m.To = to;
  std::string h = Headers(BuildMessage(m, {}, Fixed()));
  for (size_t pos = 0, end; (end = h.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
    EXPECT_LE(end - pos, 78u) << h.substr(pos, end - pos);
  }
  // Unfolding must give back the exact list: a fold falls after a comma, and its blank serves as
  // the one after that comma.
  EXPECT_EQ(HeaderValue(BuildMessage(m, {}, Fixed()), "To"), joined);
}

TEST(MailMessage, ALongCyrillicSubjectBecomesEncodedWordsOfWholeCharacters) {
  std::string subject;
  // Each letter takes two bytes in UTF-8, so a cut at an arbitrary byte could split one. The 200
  // bytes and the four of "\nend" become 272 Base64 characters, which need several words.
  for (int i = 0; i < 100; ++i) subject += i % 2 ? "ё" : "Ж";
  subject += "\nend";  // a line feed from "[br]" stays inside a word
  auto words = EncodeSubjectWords(subject);
  ASSERT_GT(words.size(), 1u);
  std::string decoded;
  for (const auto& w : words) {
    // "Subject: " before the first word, a folding space before the others: lines of ≤ 76.
    EXPECT_LE(w.size(), &w == &words.front() ? 67u : 75u);
    ASSERT_EQ(w.substr(0, 10), "=?UTF-8?B?");
    // Removes the 10-character opening and the closing "?=", 12 characters in all.
    auto part = global::Base64Decode(w.substr(10, w.size() - 12));
    ASSERT_TRUE(part);
    // UTF-8 continuation bytes have the bits 10 at the top, so a first byte of that kind would
    // mean a letter was split between two words.
    EXPECT_NE(static_cast<unsigned char>(part->front()) & 0xC0, 0x80u) << "a word begins on a whole character";
    decoded += *part;
  }
  EXPECT_EQ(decoded, subject);
  auto m = Simple();
  m.Subject = subject;
  std::string value = HeaderValue(BuildMessage(m, {}, Fixed()), "Subject");
  std::string expected;
  for (const auto& w : words) expected += (expected.empty() ? "" : " ") + w;
  EXPECT_EQ(value, expected);
  const std::string message = BuildMessage(m, {}, Fixed());
  const size_t from = message.find("Subject:");
  const size_t to = message.find("\r\nDate:", from);
  ASSERT_NE(to, std::string::npos);
  const std::string header = message.substr(from, to - from);
  // The header was cut before its last CRLF, so the final line is the one for which find gives
  // npos; it is measured up to the end of the string.
  for (size_t pos = 0, end = 0; end != std::string::npos; pos = end + 2) {
    end = header.find("\r\n", pos);
    const size_t line = (end == std::string::npos ? header.size() : end) - pos;
    EXPECT_LE(line, 76u) << header.substr(pos, line);
  }
}

// Short subjects and subjects whose words end exactly at a line's room.
TEST(MailMessage, SubjectLinesStayWithinTheEncodedWordLimit) {
  // With 12 characters of framing, the first word has room for 52 Base64 characters, which is 39
  // bytes, and later words for 60, which is 45 bytes. So 39 fills the first line and 40 needs a
  // second, while 84 fills two lines and 85 needs a third.
  for (size_t n : {1u, 38u, 39u, 40u, 84u, 85u, 300u}) {
    const std::string subject(n, 'a');
    auto m = Simple();
    m.Subject = subject;
    const std::string message = BuildMessage(m, {}, Fixed());
    const size_t from = message.find("Subject:");
    const std::string header = message.substr(from, message.find("\r\nDate:", from) - from);
    std::string decoded;
    for (size_t pos = 0, end = 0; end != std::string::npos; pos = end + 2) {
      end = header.find("\r\n", pos);
      const std::string line = header.substr(pos, (end == std::string::npos ? header.size() : end) - pos);
      EXPECT_LE(line.size(), 76u) << n << ": " << line;
      const size_t w = line.find("=?UTF-8?B?");
      ASSERT_NE(w, std::string::npos) << line;
      // The word is found by its opening because the first line has the header name before it and
      // the others a blank.
      decoded += *global::Base64Decode(line.substr(w + 10, line.size() - w - 12));
    }
    EXPECT_EQ(decoded, subject) << n;
  }
}

// A body stays as it is only if it is ASCII without NUL or a lone carriage return, and no line is
// longer than 998 characters, the SMTP limit without the line end. Anything else goes as Base64.
// Lines made of dots do not count against it, since DotStuff deals with them.
TEST(MailMessage, BodyIsSentUnchangedOnlyWhenItIsSafeSevenBitText) {
  struct Case {
    std::string body;
    bool plain;
  };
  // The NUL case passes its length of 8 explicitly; built from the literal alone, the string would
  // end after "nul".
  for (const auto& c : std::vector<Case>{
           {"line one\n.\n..dots\r\nend", true},
           {std::string(998, 'x') + "\nshort", true},
           {std::string(999, 'x'), false},
           {"first\n" + std::string(1200, 'y'), false},
           {"Привет", false},
           {std::string("nul\0byte", 8), false},
           {"lone\rcarriage return", false},
           {"ends with\r", false},
       }) {
    auto m = Simple();
    m.Body = c.body;
    std::string text = BuildMessage(m, {}, Fixed());
    // 27 is the length of the searched text, so start lands on the value. The message's own
    // headers have no such line, which makes the first match the body part's.
    size_t start = text.find("Content-Transfer-Encoding: ") + 27;
    std::string encoding = text.substr(start, text.find("\r\n", start) - start);
    std::string part = text.substr(text.find("\r\n\r\n", start) + 4);
    part = part.substr(0, part.find("\r\n\r\n--BOUNDARY--"));
    if (c.plain) {
      EXPECT_EQ(encoding, "7bit");
      EXPECT_EQ(part, c.body);
    } else {
      EXPECT_EQ(encoding, "base64") << c.body.substr(0, 20);
      std::string joined;
      for (size_t pos = 0; pos < part.size();) {
        // The last line may have no CRLF after it; min then gives the end of the text, and the
        // step of 2 moves past it and ends the loop.
        size_t end = std::min(part.find("\r\n", pos), part.size());
        EXPECT_LE(end - pos, 76u);
        joined += part.substr(pos, end - pos);
        pos = end + 2;
      }
      // The line ends are layout only: with them removed, the Base64 must decode to the original
      // body, NUL and lone carriage returns included.
      EXPECT_EQ(global::Base64Decode(joined).value(), c.body);
    }
  }
}

TEST(MailMessage, AttachmentsAreTypedByTheirContent) {
  auto m = Simple();
  // The ids only mark the mail as having files. Names and contents come in through the second
  // argument of BuildMessage.
  m.Files = {"1", "2", "3"};
  const std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n";
  const std::string text57(57, 't');
  std::vector<std::string> lines;
  std::string out = BuildMessage(m, {{"a.pdf", pdf}, {"b.txt", text57}, {"empty.bin", ""}}, Fixed(),
                                 [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_EQ(lines.back(), "Put file attachment");
  const std::string b64pdf = global::Base64Encode(pdf);
  EXPECT_NE(out.find("\r\n--BOUNDARY\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
                     "Content-Disposition: attachment; filename=\"a.pdf\"\r\n\r\n" +
                     b64pdf + "\r\n\r\n--BOUNDARY\r\n"),
            std::string::npos);
  // 57 bytes are exactly one 76-character line: the separator follows it, then the part's own CRLF.
  EXPECT_NE(out.find("Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n"
                     "Content-Disposition: attachment; filename=\"b.txt\"\r\n\r\n" +
                     global::Base64Encode(text57) + "\r\n\r\n\r\n--BOUNDARY\r\n"),
            std::string::npos);
  // For an empty file the header's line end and blank line are followed directly by the CRLF of
  // the part and the one in front of the boundary, four in a row.
  EXPECT_NE(out.find("filename=\"empty.bin\"\r\n\r\n\r\n\r\n--BOUNDARY--\r\n"), std::string::npos);
  // Attachments only for a mail that names files.
  EXPECT_EQ(BuildMessage(Simple(), {{"a.pdf", pdf}}, Fixed()).find("a.pdf"), std::string::npos);
}

// A plain ASCII name is simply quoted. Other names are given twice: as an encoded word in
// filename, and percent-encoded in filename* for readers that know the extended form.
TEST(MailMessage, FileNamesOutsidePlainAsciiAreEncoded) {
  EXPECT_EQ(FileNameParameters("report 1.pdf"), "filename=\"report 1.pdf\"");
  EXPECT_EQ(FileNameParameters("отчёт.pdf"), "filename=\"=?UTF-8?B?" + global::Base64Encode("отчёт.pdf") +
                                                 "?=\"; filename*=UTF-8''%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf");
  // A raw quote would end the parameter and a raw CRLF would start a new header line, here "X:
  // y.txt". Both forms must therefore carry these characters encoded.
  std::string hostile = FileNameParameters("a\"b\r\nX: y.txt");
  EXPECT_EQ(hostile.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(hostile, "filename=\"=?UTF-8?B?" + global::Base64Encode("a\"b\r\nX: y.txt") +
                         "?=\"; filename*=UTF-8''a%22b%0D%0AX%3A%20y.txt");
  // Inside a quoted string a backslash escapes the next character, so the name cannot be written
  // there unchanged.
  EXPECT_NE(FileNameParameters("back\\slash"), "filename=\"back\\slash\"");
}

// The form is 14 equals signs, 20 digits from 0 to 8 and two more equals signs, 36 characters in
// all. With 9^20 possible values, a repeat among 200 would point to a broken random source.
TEST(MailMessage, BoundariesHaveTheirFormAndDiffer) {
  const std::regex form("^={14}[0-8]{20}==$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string b = generateDelimiter();
    EXPECT_TRUE(std::regex_match(b, form)) << b;
    seen.insert(b);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// The writer remembers how full the current line is. After "ab" there is room for one more, so
// "cdefg" is split into "c", "def" and "g". The return value counts the input bytes and leaves out
// the separators added.
TEST(MailMessage, LineSplitterCarriesTheLineAcrossWrites) {
  std::string out;
  auto w = NewLineSplitterWriter(out, 3, "|");
  EXPECT_EQ(w.Write("ab"), 2u);
  EXPECT_EQ(w.Write("cdefg"), 5u);
  EXPECT_EQ(w.Write(""), 0u);
  EXPECT_EQ(out, "abc|def|g");
  // "hi" completes the line begun with "g", and the separator is written at once instead of
  // waiting for more input.
  EXPECT_EQ(w.Write("hi"), 2u);
  EXPECT_EQ(out, "abc|def|ghi|") << "a full line ends with the separator";
}

// A line holding one dot ends the data in SMTP, so a dot at the start of a line is doubled: "."
// becomes "..", and "..c" becomes "...c".
TEST(SmtpTransparency, LoneLineFeedsBecomeCrlfAndLeadingDotsDouble) {
  EXPECT_EQ(DotStuff(".a\nb\r\n..c\n.\r\nd"), "..a\r\nb\r\n...c\r\n..\r\nd\r\n.\r\n");
  // Text that already ends with a line end gets only the closing dot line; "d" above first needed
  // a CRLF of its own.
  EXPECT_EQ(DotStuff("x\r\n"), "x\r\n.\r\n");
  // A dot inside a line is left alone.
  EXPECT_EQ(DotStuff("a.b\n"), "a.b\r\n.\r\n");
}

}  // namespace
}  // namespace tarvik::postman
