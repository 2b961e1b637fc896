/*
 * Stands in for a request: a test sets gone before the call and reads the other fields afterwards.
 * Each write replaces the last, so only the count shows a second one.
 */
#pragma once
// A request context that records what the envelope did with it.

#include <string>

#include "internal/server/response/context.h"

namespace tarvik::response::testing {

struct FakeContext : AnswerContext {
  int status = 0;
  std::string content_type;
  std::string body;
  int writes = 0;
  bool aborted = false;
  bool gone = false;
  std::string recorded_error;

  void WriteAnswer(int s, std::string_view ct, std::string b) override {
    status = s;
    // Copied, as the view may not outlive the call.
    content_type = ct;
    body = std::move(b);
    ++writes;
  }
  void AbortChain() override { aborted = true; }
  bool ClientGone() const override { return gone; }
  void RecordError(std::string m) override { recorded_error = std::move(m); }
};

}  // namespace tarvik::response::testing
