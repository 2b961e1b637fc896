#pragma once
// The one form an address of a mail may take: a bare RFC 5321 mailbox, local part "@" domain.
// Addresses go as they stand into the SMTP commands (MAIL FROM:<...>, RCPT TO:<...>) and into
// the headers, so anything past that form (angle brackets, commas, blanks outside quotes) would
// add parameters to a command or recipients to a header.

#include <string_view>

namespace tarvik::postman {

// Local part: a dot-string of atoms, or a quoted string; domain: dot-separated labels of letters,
// digits and inner hyphens, or an address literal in brackets. Bytes beyond ASCII count as
// letters (SMTPUTF8 addresses).
bool IsMailbox(std::string_view address);

}  // namespace tarvik::postman
