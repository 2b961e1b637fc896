#pragma once
// What the route benchmarks share: a database made from the fixture template configured as
// "main", the API v2 route table with the real middlewares, a bearer token for an employee, and
// the loop that times requests and reports requests per second and the 99th percentile.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/server/api/v2/routes.h"
#include "internal/server/middleware/client_info.h"
#include "internal/server/models/token_meta.h"
#include "pkg/httpserver/context.h"
#include "pkg/httpserver/router.h"
#include "tests/support/fake_program.h"
#include "tests/support/server_config.h"

namespace tarvik::bench {

class RouteStand {
public:
  RouteStand(const std::string& suite, int maxConns) {
    db = testing::TestDatabase::Create(suite);
    program_ = std::make_unique<testing::FakeProgram>(testing::ConfigureMainDatabase(*db, maxConns), true);
    router_.Use(middleware::ClientInfo(nullptr));
    auto v2 = router_.Group("/api/v2");
    api::v2::RegisterRoutes(*program_, v2);
  }

  // Requests are made as this employee from now on.
  void CallAs(const std::string& userId) {
    models::AccessTokenMeta m;
    m.FamilyId = "6f1c1b4e-4b7e-4a53-9b1e-6e0c7f9e2a11";
    m.DatabaseId = "main";
    m.UserId = userId;
    bearer_ = "Bearer " + *program_->Tukan().CreateToken(models::ToJsonValue(m), std::chrono::hours(1));
  }

  // The answer body of one request.
  std::string Serve(std::string method, std::string target, std::string body = {}) {
    httpserver::Request req{std::move(method), std::move(target), {{"Authorization", bearer_}}, std::move(body), "10.0.0.1"};
    httpserver::Context c(std::move(req), {});
    router_.Serve(c);
    return c.AnswerState().body;
  }

  std::unique_ptr<testing::TestDatabase> db;

private:
  std::unique_ptr<testing::FakeProgram> program_;
  httpserver::Router router_;
  std::string bearer_;
};

// Times request() (true: answered as expected) once an iteration.
inline void TimeRequests(benchmark::State& state, const std::function<bool()>& request) {
  if (!request()) {
    state.SkipWithError("the route does not answer as expected");
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!request()) {
      state.SkipWithError("a request failed");
      break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  double p99 = ms.empty() ? 0 : ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.SetItemsProcessed(static_cast<int64_t>(ms.size()));
  state.counters["p99_ms"] = benchmark::Counter(p99, benchmark::Counter::kAvgThreads);
}

}  // namespace tarvik::bench
