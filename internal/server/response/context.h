#pragma once
// What the answer envelope needs of a request: the HTTP engine's request context implements it.

#include <string>
#include <string_view>

namespace tarvik::response {

class AnswerContext {
public:
  virtual ~AnswerContext() = default;
  // Writes the whole answer (status, content type, body).
  virtual void WriteAnswer(int status, std::string_view content_type, std::string body) = 0;
  // Ends the handler chain: no later handler or middleware body runs.
  virtual void AbortChain() = 0;
  // True once the client's request has been cancelled (the client has gone, or the request ended).
  virtual bool ClientGone() const = 0;
  // Records an error with the request; the access log shows it.
  virtual void RecordError(std::string message) = 0;
};

}  // namespace tarvik::response
