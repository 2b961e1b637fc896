#include "internal/server/gateway.h"

#include <boost/url.hpp>
#include <spdlog/spdlog.h>

#include <charconv>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>

#include "internal/server/gateway_auth.h"
#include "internal/server/gateway_headers.h"
#include "internal/server/gateway_path.h"
#include "internal/server/gateway_redirect.h"
#include "pkg/fiber/blocking.h"
#include "internal/server/gateway_signing.h"
#include "pkg/gofmt/gofmt.h"
#include "pkg/httpserver/url.h"
#include "pkg/tukan/tukan.h"

namespace tarvik::server {
namespace {

namespace keys = httpserver::keys;

// One registered microservice, fixed at start.
struct Target {
  settings::Microservice entry;
  std::string prefix;    // "/apps/<name>/"
  std::string scheme;    // "http" or "https"
  std::shared_ptr<const UpstreamTls> tls;  // set for https
  std::string hostPort;  // as written in the URL; redirects to it count as local
  std::string connectHost;
  std::string connectPort;
  std::string path;      // decoded, may be empty
  std::string rawQuery;  // encoded
};

struct Shared {
  const settings::Config& config;
  const tukan::Tukan& tukan;
  std::shared_ptr<spdlog::logger> log;
  GatewayOptions options;
};

bool ValidName(std::string_view name) {
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// An absolute http or https URL with a host; anything else could never be reached.
std::optional<Target> ParseTarget(const settings::Microservice& m) {
  auto u = boost::urls::parse_uri(m.URL);
  if (!u || (u->scheme() != "http" && u->scheme() != "https") || u->host().empty()) return std::nullopt;
  Target t;
  t.entry = m;
  t.prefix = "/apps/" + m.Name + "/";
  t.scheme = std::string(u->scheme());
  t.hostPort = std::string(u->encoded_host_and_port());
  t.connectHost = u->host_address();
  t.connectPort = u->has_port() ? std::string(u->port()) : (t.scheme == "https" ? "443" : "80");
  t.path = u->path();
  t.rawQuery = std::string(u->encoded_query());
  return t;
}

// Transport failures and failed answer checks, by the text of the error.
void AnswerFailure(httpserver::Context& c, std::string_view error) {
  if (error.find("connection refused") != std::string_view::npos) return c.String(503, "Service Unavailable");
  if (error.find("timeout") != std::string_view::npos) return c.String(504, "Gateway Timeout");
  c.String(502, "Bad Gateway");
}

int64_t UnixNow(const GatewayOptions& o) {
  if (o.now) return o.now();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The outgoing headers: the client's without our credentials, identity headers only from the
// request context, hop-by-hop headers removed, the client's address appended.
std::vector<httpserver::Header> OutgoingHeaders(const httpserver::Context& c, const Target& t) {
  auto headers = CloneHeader(c.Headers(), {"Authorization", "X-Token"});
  RemoveHeaders(headers, "X-Tarvik-User-", true);
  RemoveUnderscoreSpellings(headers);
  RemoveCookies(headers, {"refresh_token", "media_session", "zarvo_session_id"});
  struct Identity {
    std::string_view key;
    std::string_view header;
    bool escaped;
  };
  static constexpr Identity kIdentity[] = {{keys::kUserId, "X-Tarvik-User-Id", false},
                                           {keys::kUserName, "X-Tarvik-User-Name", true},
                                           {keys::kUserMessenger, "X-Tarvik-User-Messenger", false},
                                           {keys::kUserPosition, "X-Tarvik-User-Position", true}};
  for (const auto& id : kIdentity) {
    const auto* v = c.GetAs<std::string>(id.key);
    if (!v) continue;
    SetHeaderValue(headers, id.header, id.escaped ? httpserver::QueryEscape(*v) : HeaderSafe(*v));
  }
  RemoveHopHeaders(headers);
  // The body is framed anew (its own length, or chunked); the client's interim-answer wish was met here.
  RemoveHeaders(headers, "Content-Length");
  RemoveHeaders(headers, "Expect");
  std::string forwarded;
  for (const auto& [k, v] : headers) {
    if (CanonicalHeaderKey(k) == "X-Forwarded-For") forwarded += v + ", ";
  }
  SetHeaderValue(headers, "X-Forwarded-For", forwarded + c.RemoteIP());
  if (HeaderValue(headers, "Host").empty()) SetHeaderValue(headers, "Host", t.hostPort);
  return headers;
}

std::string ClientScheme(const httpserver::Context& c) {
  std::string proto = c.Header("X-Forwarded-Proto");
  if (!proto.empty()) return proto;
  return c.IsTLS() ? "https" : "http";
}

// Whether the request comes with a body to pass on (a length above 0, or chunked); its declared
// length, below 0 for none.
bool HasBody(const httpserver::Context& c, int64_t& length) {
  length = -1;
  const std::string declared = c.Header("Content-Length");
  if (!declared.empty()) {
    uint64_t n = 0;
    const auto [end, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), n);
    if (ec == std::errc() && end == declared.data() + declared.size()) length = static_cast<int64_t>(n);
    return length != 0;
  }
  return !c.Header("Transfer-Encoding").empty();
}

// The exchange with the body passed on as it arrives: a piece read from the client is written
// to the microservice before the next is read, so neither side's pace fills memory.
global::Expected<std::unique_ptr<UpstreamAnswer>> StreamUpstream(httpserver::Context& c, const UpstreamRequest& out,
                                                                 int64_t length, const Shared& s) {
  constexpr size_t kPiece = 64 * 1024;
  auto ex = fiber::RunBlocking([&] { return UpstreamExchange::Open(out, length, s.options.timeouts, c.StopToken()); });
  if (!ex) return ex.error();
  std::string piece;
  for (;;) {
    piece.clear();
    auto got = c.ReadBody(piece, kPiece);
    if (!got) return got.error();
    if (*got == 0) break;
    if (auto st = fiber::RunBlocking([&] { return (*ex)->Write(piece); }); !st) return st.error();
  }
  return fiber::RunBlocking([&] { return (*ex)->Finish(); });
}

void Forward(httpserver::Context& c, const Target& t, const Shared& s) {
  // Decided and forwarded on one normalised path, so no spelling of "/api/..." escapes the
  // authentication and no ".." reaches above the microservice's base path.
  const auto proxyPath = NormaliseProxyPath(c.Param("proxyPath"));
  if (!proxyPath) return c.String(400, "Bad Request");
  if (NeedsAuthentication(*proxyPath) && !AuthenticateMicroservice(c, s.config, s.tukan)) return;

  std::string_view base = t.path;
  if (base.ends_with('/')) base.remove_suffix(1);
  const std::string decodedPath = std::string(base) + *proxyPath;
  std::string query = t.rawQuery;
  if (!c.RawQuery().empty()) query += (query.empty() ? "" : "&") + std::string(c.RawQuery());

  UpstreamRequest out;
  out.tls = t.tls;
  out.host = t.connectHost;
  out.port = t.connectPort;
  out.method = c.Method();
  out.target = EscapePath(decodedPath) + (query.empty() ? "" : "?" + query);
  out.headers = OutgoingHeaders(c, t);
  const std::string& secret = t.entry.Secret;
  int64_t length = -1;
  const bool streamed = secret.empty() && HasBody(c, length);
  if (!streamed) {
    // A signature covers the whole body: read it before anything goes out.
    if (!c.LoadBody()) return;
    out.body = c.Body();
  }
  if (!secret.empty()) {
    int64_t now = UnixNow(s.options);
    SetHeaderValue(out.headers, "X-Tarvik-Timestamp", std::to_string(now));
    SetHeaderValue(out.headers, "X-Tarvik-Signature", SignGatewayRequest(secret, now, out.method, decodedPath, out.body));
  }

  // The exchange with the microservice blocks: its steps run on the blocking pool.
  auto sent = streamed ? StreamUpstream(c, out, length, s)
                       : fiber::RunBlocking([&] { return SendUpstream(out, s.options.timeouts, c.StopToken()); });
  if (!sent) return AnswerFailure(c, sent.error().Message());
  std::shared_ptr<UpstreamAnswer> answer = std::move(*sent);
  int status = answer->Status();
  auto headers = answer->Headers();
  RemoveHopHeaders(headers);
  RemoveHeaders(headers, "Content-Length");  // the engine frames the body anew

  std::optional<std::string> body;
  if (!secret.empty()) {
    std::string timestamp = HeaderValue(headers, "X-Microservice-Timestamp");
    std::string signature = HeaderValue(headers, "X-Microservice-Signature");
    RemoveHeaders(headers, "X-Microservice-Timestamp");
    RemoveHeaders(headers, "X-Microservice-Signature");
    auto whole = fiber::RunBlocking([&] { return answer->ReadAll(s.options.signed_body_limit); });
    if (!whole) return AnswerFailure(c, "failed to read response body: " + whole.error().Message());
    if (timestamp.empty() || signature.empty()) return AnswerFailure(c, "missing microservice signature headers in response");
    if (!VerifyMicroserviceSignature(secret, timestamp, *whole, signature)) {
      return AnswerFailure(c, "invalid microservice signature in response");
    }
    s.log->info("Подпись микросервиса {} проверена успешно", gofmt::Quote(t.entry.Name));
    body = std::move(*whole);
  }

  if (status == 301 || status == 302) {
    std::string location = HeaderValue(headers, "Location");
    const std::string outgoingUrl = t.scheme + "://" + t.hostPort + out.target;
    auto r = location.empty() ? std::nullopt
                              : RewriteRedirect(location, outgoingUrl, t.hostPort, t.path, t.prefix, ClientScheme(c), c.Host());
    if (r && r->local) {
      SetHeaderValue(headers, "Location", r->location);
      s.log->info("Перезаписан URL перенаправления от {}: {} -> {}", gofmt::Quote(t.entry.Name), location, r->location);
    } else if (r) {
      s.log->info("Блокировано внешнее перенаправление от {}: {}", gofmt::Quote(t.entry.Name), location);
      status = 403;
    }
  }

  for (auto& [k, v] : headers) c.AddHeader(k, std::move(v));
  const bool noBody = c.Method() == "HEAD" || status == 204 || status == 304 || status < 200;
  if (body) return c.Data(status, "", std::move(*body));
  if (noBody) return c.WriteStatus(status);
  c.Stream(status, "", [answer](httpserver::BodySink& sink) {
    for (;;) {
      auto piece = fiber::RunBlocking([&] { return answer->Read(); });
      // Thrown, so the engine ends the connection instead of closing the body as if complete.
      if (!piece) throw std::runtime_error("gateway: " + piece.error().Message());
      if (piece->empty() || !sink.Write(*piece)) return;
    }
  });
}

}  // namespace

void RegisterGateway(httpserver::RouterGroup& router, const common::IProgram& program, GatewayOptions options) {
  auto log = program.Logger();
  auto shared = std::make_shared<Shared>(Shared{program.Config(), program.Tukan(), log, std::move(options)});
  std::set<std::string> registered;
  std::shared_ptr<const UpstreamTls> tls;
  for (const auto& m : program.Config().Opts().Microservices) {
    const std::string quoted = gofmt::Quote(m.Name);
    if (!ValidName(m.Name)) {
      log->error("Ошибка в названии микросервиса {}", quoted);
      continue;
    }
    if (!m.Enabled) {
      log->warn("Микросервис {} отключен в настройках", quoted);
      continue;
    }
    auto target = ParseTarget(m);
    if (!target) {
      log->error("Ошибка в адресе микросервиса {}", quoted);
      continue;
    }
    // A second entry of the same name would register its routes twice.
    if (!registered.insert(m.Name).second) {
      log->error("Микросервис {} уже зарегистрирован, повторная запись пропущена", quoted);
      continue;
    }
    if (target->scheme == "https") {
      if (!tls) {
        auto made = NewUpstreamTls(shared->options.ca_file);
        if (!made) {
          log->error("Микросервис {} пропущен: {}", quoted, made.error().Message());
          continue;
        }
        tls = *made;
      }
      target->tls = tls;
    }
    std::string prefix = target->prefix;
    router.WithBodyLimit(shared->options.request_body_limit).Any(prefix + "*proxyPath",
               httpserver::StreamsBody(httpserver::Named(
                   "Gateway", [t = std::move(*target), shared](httpserver::Context& c) { Forward(c, t, *shared); })));
    log->info("Микросервис {} зарегистрирован по пути {}", quoted, gofmt::Quote(prefix));
  }
}

}  // namespace tarvik::server
