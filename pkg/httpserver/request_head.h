#pragma once
// Checks of a parsed request head that the HTTP parser leaves to the server (RFC 9112): a request
// with more than one Host, or with a transfer coding other than a single "chunked", is answered
// 400 and its connection closed, so that no two readers of the stream can disagree on where the
// request ends or which host it names.

#include <boost/beast/http/fields.hpp>

namespace tarvik::httpserver {

// False when the head must be refused with 400.
bool SoundRequestHead(const boost::beast::http::fields& head);

}  // namespace tarvik::httpserver
