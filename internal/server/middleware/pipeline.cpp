/*
 * Handlers that do their work around c.Next(), which runs the rest of the chain. Some prepare the
 * request or the answer's headers before it, AccessLog and Gzip work on the finished answer after
 * it, and Recovery catches what is thrown inside it. The order of installation therefore decides
 * what each one sees: with AccessLog outside Recovery, the log line carries the 500 that Recovery
 * wrote.
 */
#include "internal/server/middleware/pipeline.h"

#include <boost/stacktrace.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "internal/server/middleware/access_line.h"
#include "internal/server/middleware/gzip_rules.h"
#include "internal/server/middleware/request_text.h"
#include "pkg/global/uuid.h"
#include "pkg/httpserver/context.h"

namespace tarvik::middleware {
namespace {

// Takes its own copy so that it can be lower-cased; "Write: Broken pipe" matches as well as
// "broken pipe".
bool IsBrokenConnection(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return text.find("broken pipe") != std::string::npos || text.find("connection reset by peer") != std::string::npos;
}

std::string TextOfRequest(const httpserver::Context& c) {
  return RequestText(c.Method() + " " + c.Raw().target + " HTTP/1.1", c.Headers());
}

}  // namespace

httpserver::Handler ClientAddress(std::shared_ptr<const clientip::Resolver> resolver) {
  return httpserver::HeadCheck("ClientAddress", [resolver](httpserver::Context& c) {
    // Has to be set before the chain goes on, because the client info and the access line both
    // read c.ClientIP().
    c.SetClientIP(resolver->ClientIP(c.RemoteIP(), c.Header("X-Forwarded-For"), c.Header("X-Real-IP")));
    c.Next();
  });
}

httpserver::Handler AccessLog(std::shared_ptr<filelogger::Writer> writer) {
  return httpserver::HeadCheck("AccessLog", [writer](httpserver::Context& c) {
    // Latency is measured on the steady clock, which adjustments of the system time do not
    // disturb; the system clock only supplies the line's timestamp.
    auto start = std::chrono::steady_clock::now();
    // An exception that leaves this call skips the log line, so Recovery has to run inside it.
    c.Next();
    if (!writer->Enabled()) return;
    AccessEntry e;
    e.end = std::chrono::system_clock::now();
    e.status = c.Status();
    e.latency = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    e.clientIP = c.ClientIP();
    e.method = c.Method();
    e.path = std::string(c.RawPath());
    e.rawQuery = std::string(c.RawQuery());
    e.errors = c.Errors();
    writer->Write(FormatAccessLine(e));  // a failing log file never reaches the request
  });
}

httpserver::Handler Recovery(std::shared_ptr<logging::Logger> errorLog) {
  return httpserver::HeadCheck("Recovery", [errorLog](httpserver::Context& c) {
    std::string what;
    try {
      c.Next();
      return;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown exception";
    }
    if (IsBrokenConnection(what)) {
      errorLog->Error(what + "\n" + TextOfRequest(c));
      // The recorded error appears in the access line through c.Errors(); no 500 is written here
      // because the peer is gone.
      c.RecordError(what);
      c.Abort();
      c.AnswerState().body.clear();
      return;
    }
    errorLog->Error("Panic recovered:\n" + TextOfRequest(c) + "\n" + what + "\n" +
                    boost::stacktrace::to_string(boost::stacktrace::stacktrace()));
    auto& a = c.AnswerState();
    // What the handler had half built is dropped: body, stream and Content-Type. Other headers,
    // such as the request id, stay on the 500.
    a.body.clear();
    a.stream = nullptr;
    std::erase_if(a.headers, [](const httpserver::Header& h) { return h.first == "Content-Type"; });
    c.Abort();
    c.WriteStatus(500);
  });
}

httpserver::Handler RequestId() {
  return httpserver::HeadCheck("RequestId", [](httpserver::Context& c) {
    std::string id = c.Header(kRequestIdHeader);
    if (id.empty()) {
      id = global::NewUUID();
      // Stored on the request too, so code further down and the error log's request text find the
      // same id the client receives.
      c.SetRequestHeader(kRequestIdHeader, id);
    }
    // Set before the chain runs, so the id is already on the answer if a handler throws.
    c.SetHeader(kRequestIdHeader, id);
    c.Next();
  });
}

httpserver::Handler SecureHeaders() {
  return httpserver::HeadCheck("SecureHeaders", [](httpserver::Context& c) {
    c.SetHeader("X-Frame-Options", "SAMEORIGIN");
    c.SetHeader("X-Content-Type-Options", "nosniff");
    c.SetHeader("X-XSS-Protection", "1; mode=block");
    c.Next();
  });
}

httpserver::Handler Gzip() {
  return httpserver::HeadCheck("Gzip", [](httpserver::Context& c) {
    if (!ShouldGzip(c.Header("Accept-Encoding"), c.Header("Connection"), c.Header("Accept"), c.Path())) {
      c.Next();
      return;
    }
    c.Next();
    // The answer's body, status and headers are known only now that the chain has run, so the
    // second half of the decision is made here.
    auto& a = c.AnswerState();
    // Streamed answers (downloads, exports) and upgrades go out as they are.
    if (a.stream || a.upgrade || a.body.empty() || a.status == 204 || a.status == 304) return;
    // A body that is already encoded stays as it is; a second pass would leave it compressed
    // twice.
    for (const auto& h : a.headers) {
      if (h.first == "Content-Encoding") return;
    }
    a.body = middleware::Gzip(a.body);
    c.SetHeader("Content-Encoding", "gzip");
    // Tells shared caches that this body fits only clients with a matching Accept-Encoding.
    c.SetHeader("Vary", "Accept-Encoding");
  });
}

}  // namespace tarvik::middleware
