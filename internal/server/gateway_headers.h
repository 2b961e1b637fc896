#pragma once
// Header and path forms of the gateway: copying headers without our credentials and without the
// hop-by-hop ones, the cookie header without our own cookies, and paths escaped for the wire.

#include <string>
#include <string_view>
#include <vector>

#include "pkg/httpserver/context.h"

namespace tarvik::server {

// "content-type" → "Content-Type"; a name with bytes that are no header token stays as it is.
std::string CanonicalHeaderKey(std::string_view name);

// Every value of every header, names in canonical form, values in received order, except the
// names in excluded (compared ignoring case).
std::vector<httpserver::Header> CloneHeader(const std::vector<httpserver::Header>& headers,
                                            const std::vector<std::string_view>& excluded);

// Removes the hop-by-hop headers, those the "Connection" header names included.
void RemoveHopHeaders(std::vector<httpserver::Header>& headers);

// Removes every header named name (ignoring case) or, with prefix, whose name begins with it.
void RemoveHeaders(std::vector<httpserver::Header>& headers, std::string_view name, bool prefix = false);
// Removes the headers that spell one of the gateway's own with underscores ("X-Tarvik-User_Id"):
// servers that map header names to variables read both spellings as one name.
void RemoveUnderscoreSpellings(std::vector<httpserver::Header>& headers);
void SetHeaderValue(std::vector<httpserver::Header>& headers, std::string_view name, std::string value);
std::string HeaderValue(const std::vector<httpserver::Header>& headers, std::string_view name);

// The "Cookie" headers without the cookies named in drop; a header left empty goes.
void RemoveCookies(std::vector<httpserver::Header>& headers, const std::vector<std::string_view>& drop);

// A decoded path in its wire form: letters, digits, "-._~" and "$&+,/:;=@" stay, the rest is
// percent-escaped.
std::string EscapePath(std::string_view path);

// Control characters (CR, LF, NUL, ...) removed, so a stored value cannot break a header.
std::string HeaderSafe(std::string_view value);

}  // namespace tarvik::server
