#pragma once
// A stand-in Bot API server on 127.0.0.1 for one test: records every request and answers each
// method with a scripted JSON body.

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvik::testing {

struct RecordedRequest {
  std::string method, path, body;
};

class FakeBotApi {
public:
  FakeBotApi();
  ~FakeBotApi();
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The answer to paths ending in "/<method>".
  void Answer(const std::string& method, const std::string& json);
  std::vector<RecordedRequest> Requests();
  // Waits up to five seconds for n requests.
  bool WaitFor(size_t n);

private:
  void Serve();
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> answers_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace tarvik::testing
