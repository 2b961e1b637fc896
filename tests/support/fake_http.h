#pragma once
// HTTP stand-ins on 127.0.0.1 for tests of outbound calls: a service that records what reaches
// it and answers as the test says (plain or TLS with a self-signed certificate), a scripted
// service (status, body and stall per path), and a forward proxy that records what it is asked.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkg/httpserver/router.h"
#include "pkg/httpserver/server.h"

namespace tarvik::testing {

// What reached a stand-in.
struct Received {
  std::string method;
  std::string target;
  std::vector<httpserver::Header> headers;
  std::string body;
  bool Has(std::string_view name) const;
  std::string Header(std::string_view name) const;
};

// A self-signed certificate for 127.0.0.1 and its key, as PEM files in a temporary directory.
struct TestCertificate {
  TestCertificate();
  ~TestCertificate();
  std::string dir;
  std::string certFile;
  std::string keyFile;
};

// The engine serving router on a free port of 127.0.0.1 (https with tls).
std::unique_ptr<httpserver::Server> ServeOnLoopback(const httpserver::Router& router, const TestCertificate* tls = nullptr);

class Microservice {
public:
  using Answer = std::function<void(httpserver::Context&)>;
  // With tls the stand-in speaks https with that certificate.
  explicit Microservice(Answer answer, const TestCertificate* tls = nullptr);
  ~Microservice();
  uint16_t Port() const { return server_->Port(); }
  std::vector<Received> Requests() const;

private:
  Answer answer_;
  httpserver::Router router_;
  mutable std::mutex mu_;
  std::vector<Received> requests_;
  std::unique_ptr<httpserver::Server> server_;
};

// Answers each path as scripted (by default 200 with "{}"); a stall holds the answer back for
// that long, or until the service is destroyed.
class ScriptedService {
public:
  struct Script {
    int status = 200;
    std::string body = "{}";
    std::chrono::milliseconds stall{0};
    std::vector<httpserver::Header> headers{};
  };
  explicit ScriptedService(const TestCertificate* tls = nullptr);
  ~ScriptedService();
  void Set(const std::string& path, Script script);
  uint16_t Port() const { return service_->Port(); }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(Port()); }
  std::vector<Received> Requests() const { return service_->Requests(); }

private:
  void Answer(httpserver::Context& c);
  std::mutex mu_;
  std::condition_variable cv_;
  bool closing_ = false;
  std::map<std::string, Script> scripts_;
  std::unique_ptr<Microservice> service_;
};

// A forward proxy: records each request line and its Proxy-Authorization; answers requests for
// an absolute address itself (200 with the body given) and refuses tunnels (CONNECT) with 403.
class FakeProxy {
public:
  struct Seen {
    std::string requestLine;
    std::string proxyAuthorization;
  };
  explicit FakeProxy(std::string body = "{}");
  ~FakeProxy();
  uint16_t Port() const { return port_; }
  std::vector<Seen> Requests() const;

private:
  void Serve(int client);
  std::string body_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
};

// A port on 127.0.0.1 where nothing listens.
uint16_t ClosedPort();

// Removes the proxy variables libcurl reads, so the machine's settings reach no test request.
void ClearProxyEnvironment();

}  // namespace tarvik::testing
