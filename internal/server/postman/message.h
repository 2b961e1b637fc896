#pragma once
// The MIME message of one mail, built whole in memory: headers, the plain-text body part and one
// Base64 part per attachment.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/postman/records.h"

namespace tarvik::postman {

struct Attachment {
  std::string name;     // the name shown to the recipient
  std::string content;  // the file's bytes
};

// What a message takes besides the mail: none of it is drawn inside, so tests can fix it.
struct MessageSources {
  std::chrono::system_clock::time_point date;  // the Date header
  std::string boundary;                        // generateDelimiter()
  std::string messageIdLocal;                  // the part before "@" of the Message-ID (a UUID)
};

using DebugLine = std::function<void(std::string_view)>;

// The message text with CRLF line ends, before SMTP transparency. debug receives the steps' lines.
std::string BuildMessage(const MailMessage& msg, const std::vector<Attachment>& attachments, const MessageSources& src,
                         const DebugLine& debug = {});

// Pieces, for the tests and the header rules.
// The subject as encoded words for the lines of its header: the first follows "Subject: ", each
// later one a folding space, and no line is longer than 76 characters (RFC 2047).
std::vector<std::string> EncodeSubjectWords(std::string_view subject);
std::string FormatDate(std::chrono::system_clock::time_point t);       // RFC 5322, UTC
bool IsSevenBitText(std::string_view body);  // ASCII, no NUL or lone CR, lines ≤ 998 bytes
std::string FileNameParameters(std::string_view name);  // what follows "attachment; "

}  // namespace tarvik::postman
