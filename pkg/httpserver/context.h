#pragma once
// The request context a handler sees: the request (method, path, parameters, query, headers,
// cookies, body, client), the answer being built, the handler chain (Next/Abort), named keys and
// typed slots set by middlewares, and cancellation when the client goes away.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "internal/server/response/context.h"
#include "pkg/global/error.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::httpserver {

// Request-context keys set by the authentication and client-info middlewares.
namespace keys {
inline constexpr std::string_view kUserId = "user_id";
inline constexpr std::string_view kIsAdmin = "is_admin";
inline constexpr std::string_view kFamilyId = "family_id";
inline constexpr std::string_view kUserName = "user_name";
inline constexpr std::string_view kUserMessenger = "user_messenger";
inline constexpr std::string_view kUserPosition = "user_position";
inline constexpr std::string_view kClientInfo = "client_info";
}  // namespace keys

using Header = std::pair<std::string, std::string>;

// The body of a request still on its connection: the transport reads it only when the chain asks,
// after the checks that need only the head have accepted the request.
class BodySource {
public:
  virtual ~BodySource() = default;
  // Appends at most max further bytes of the body to out; 0 at its end. An error when the body
  // cannot be read (the client has gone, sent too much or too slowly): the transport answers that
  // itself, whatever the chain answered.
  virtual global::Expected<size_t> ReadSome(std::string& out, size_t max) = 0;
};

// A request as the transport read it; the path and query are still percent-encoded.
struct Request {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<Header> headers;
  std::string body;  // with a body source: what of the body has been read whole
  std::string remote_ip;
  uint16_t remote_port = 0;
  bool tls = false;

  std::string_view RawPath() const;
  std::string_view RawQuery() const;
};

struct Cookie {
  std::string name;
  std::string value;
  std::string path = "/";
  std::string domain;
  int64_t max_age = 0;  // 0: a session cookie; below 0: delete now
  bool secure = false;
  bool http_only = false;
  std::string same_site;  // "Lax", "Strict", "None" or empty
};
std::string FormatSetCookie(const Cookie& c);

// Receives the chunks of a streamed answer; Write returns false once the client has gone.
class BodySink {
public:
  virtual ~BodySink() = default;
  virtual bool Write(std::string_view chunk) = 0;
};
using BodyWriter = std::function<void(BodySink&)>;

// The connection after a handshake request, handed over to a route that takes it (websockets).
// Its definition is the transport's (pkg/httpserver/upgraded_stream.h).
class UpgradedStream;
using UpgradeHandler = std::function<void(std::unique_ptr<UpgradedStream>)>;

// The answer a handler chain produced.
struct Answer {
  int status = 200;
  bool written = false;
  std::vector<Header> headers;
  std::string body;
  BodyWriter stream;        // set: the body is written by this function, chunked
  int64_t stream_length = -1;  // 0 and above: the streamed body's exact length, sent with Content-Length
  UpgradeHandler upgrade;   // set: the connection is handed over after the chain
};

class Context final : public response::AnswerContext {
public:
  Context(Request request, std::stop_token stop);

  // Request.
  const std::string& Method() const { return req_.method; }
  const std::string& Path() const { return path_; }  // percent-decoded
  std::string_view RawPath() const { return req_.RawPath(); }
  std::string_view RawQuery() const { return req_.RawQuery(); }
  const std::string& FullPath() const { return full_path_; }  // the matched route's pattern
  std::string Param(std::string_view name) const;
  std::string Query(std::string_view name) const;
  std::optional<std::string> QueryValue(std::string_view name) const;
  std::vector<std::string> QueryAll(std::string_view name) const;
  std::string Header(std::string_view name) const;  // names without regard to case
  const std::vector<httpserver::Header>& Headers() const { return req_.headers; }
  void SetRequestHeader(std::string_view name, std::string value);
  void RemoveRequestHeader(std::string_view name);
  std::optional<std::string> Cookie(std::string_view name) const;
  // The whole body. Read before the first handler that is neither a head check nor a streaming
  // reader runs; before that (and for a streaming reader) it is empty.
  const std::string& Body() const { return req_.body; }
  // The next bytes of the body (at most max) appended to out; 0 at its end. Once the transport
  // failed to deliver the body every call fails.
  global::Expected<size_t> ReadBody(std::string& out, size_t max);
  // Reads the rest of the body into Body(); false when it cannot be read (the chain is aborted).
  bool LoadBody();
  // The transport's body, read on demand; without one the request's body is all there is.
  void SetBodySource(BodySource* source) { body_source_ = source; }
  const std::string& RemoteIP() const { return req_.remote_ip; }
  // The client address: the peer unless a middleware that trusts a proxy has set it.
  const std::string& ClientIP() const { return client_ip_; }
  void SetClientIP(std::string ip) { client_ip_ = std::move(ip); }
  std::string Host() const { return Header("Host"); }
  bool IsTLS() const { return req_.tls; }
  const Request& Raw() const { return req_; }

  // Handler chain.
  void Next();
  void Abort() { aborted_ = true; }
  bool IsAborted() const { return aborted_; }

  // Named keys and typed slots.
  void Set(std::string_view key, std::any value) { keys_[std::string(key)] = std::move(value); }
  const std::any* Get(std::string_view key) const;
  template <class T>
  const T* GetAs(std::string_view key) const {
    const std::any* v = Get(key);
    return v ? std::any_cast<T>(v) : nullptr;
  }
  template <class T>
  void SetSlot(T value) { slots_[std::type_index(typeid(T))] = std::move(value); }
  template <class T>
  const T* Slot() const {
    auto it = slots_.find(std::type_index(typeid(T)));
    return it == slots_.end() ? nullptr : std::any_cast<T>(&it->second);
  }

  // Cancellation: requested when the client has gone.
  std::stop_token StopToken() const { return stop_; }

  // Answer.
  int Status() const { return answer_.status; }
  bool Written() const { return answer_.written; }
  void SetHeader(std::string_view name, std::string value);  // replaces
  void AddHeader(std::string_view name, std::string value);
  void SetCookie(const httpserver::Cookie& c) { AddHeader("Set-Cookie", FormatSetCookie(c)); }
  void Data(int status, std::string_view content_type, std::string body);
  void String(int status, std::string text) { Data(status, "text/plain; charset=utf-8", std::move(text)); }
  void WriteStatus(int status);  // no body
  void Stream(int status, std::string_view content_type, BodyWriter writer);
  // A streamed body of exactly length bytes: sent with Content-Length, not chunked. A writer that
  // ends short closes the connection, so the client sees a cut answer rather than a wrong one.
  void StreamSized(int status, std::string_view content_type, int64_t length, BodyWriter writer);
  void Upgrade(UpgradeHandler handler);  // after the chain the connection goes to handler
  void AbortWithStatus(int status) { WriteStatus(status); Abort(); }
  Answer& AnswerState() { return answer_; }

  // The answer envelope's view.
  void WriteAnswer(int status, std::string_view content_type, std::string body) override;
  void AbortChain() override { Abort(); }
  bool ClientGone() const override { return stop_.stop_requested(); }
  void RecordError(std::string message) override { errors_.push_back(std::move(message)); }
  const std::vector<std::string>& Errors() const { return errors_; }

  // Set by the router when it has matched.
  void BindRoute(const Chain* chain, std::string full_path, std::vector<std::pair<std::string, std::string>> params);
  void SetPath(std::string decoded) { path_ = std::move(decoded); }

private:
  void ParseQuery() const;

  Request req_;
  std::stop_token stop_;
  std::string path_;
  std::string full_path_;
  std::string client_ip_;
  std::vector<std::pair<std::string, std::string>> params_;
  mutable std::optional<std::vector<std::pair<std::string, std::string>>> query_;
  BodySource* body_source_ = nullptr;
  size_t body_offset_ = 0;  // read by ReadBody from a body held whole
  bool body_loaded_ = false;
  bool body_failed_ = false;
  const Chain* chain_ = nullptr;
  size_t index_ = 0;
  bool aborted_ = false;
  std::map<std::string, std::any, std::less<>> keys_;
  std::map<std::type_index, std::any> slots_;
  std::vector<std::string> errors_;
  Answer answer_;
};

}  // namespace tarvik::httpserver
