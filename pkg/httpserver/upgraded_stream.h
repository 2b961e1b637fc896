#pragma once
// What a route that takes over its connection receives (the websocket hubs): the transport's
// stream, the bytes already read past the handshake request, and that request itself. This header
// is the transport's own; only the code that continues the connection includes it.

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <variant>

namespace tarvik::httpserver {

using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

class UpgradedStream {
public:
  std::variant<PlainStream, TlsStream> stream;
  boost::beast::flat_buffer buffer;
  boost::beast::http::request<boost::beast::http::string_body> request;

  template <class S>
  UpgradedStream(S&& s, boost::beast::flat_buffer b, boost::beast::http::request<boost::beast::http::string_body> r)
      : stream(std::forward<S>(s)), buffer(std::move(b)), request(std::move(r)) {}
};

}  // namespace tarvik::httpserver
