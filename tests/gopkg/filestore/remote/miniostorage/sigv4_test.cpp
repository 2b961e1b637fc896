// libcurl signs our S3 requests; this checks its signature against the published AWS Signature
// Version 4 test suite case "get-vanilla" (credentials AKIDEXAMPLE, 20150830T123600Z,
// us-east-1, service "service"). The request goes to a one-shot listener on 127.0.0.1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "gopkg/filestore/remote/miniostorage/s3_client.h"

namespace tarvik::miniostorage {
namespace {

// Serves a single connection on a background thread: it reads up to the blank line that ends the
// request head, then answers 200 with an empty body. The destructor waits for that thread, so a
// client has to connect during the object's lifetime or the join blocks in accept.
class OneShotServer {
public:
  OneShotServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the kernel picks a free one at bind, and getsockname reads it back
    // for Port().
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 1);
    thread_ = std::thread([this] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      std::string got;
      // The head may arrive in several pieces, so the end marker is searched in all text gathered
      // so far.
      while (got.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)::write(c, answer.data(), answer.size());
      ::close(c);
    });
  }
  ~OneShotServer() {
    // The thread uses fd_ in accept, so it has to end before the socket is closed.
    thread_.join();
    ::close(fd_);
  }
  int Port() const { return port_; }

private:
  int fd_;
  int port_ = 0;
  std::thread thread_;
};

std::chrono::system_clock::time_point VectorDate() {
  std::tm tm{};
  tm.tm_year = 2015 - 1900;
  // Months count from zero, so 7 is August. timegm reads the fields as UTC, which keeps the result
  // independent of the machine's time zone.
  tm.tm_mon = 7;
  tm.tm_mday = 30;
  tm.tm_hour = 12;
  tm.tm_min = 36;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

TEST(SigV4, LibcurlSignsTheGetVanillaVector) {
  OneShotServer server;
  std::string head;
  S3ClientConfig config;
  // The Host header is part of what is signed, so the endpoint has to keep the vector's host name;
  // connectTo below sends only the TCP connection to the local listener.
  config.endpoint = "http://example.amazonaws.com";
  config.accessKey = "AKIDEXAMPLE";
  config.secretKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  config.region = "us-east-1";
  config.service = "service";
  config.signingTime = VectorDate;
  config.connectTo = "example.amazonaws.com:80:127.0.0.1:" + std::to_string(server.Port());
  // The lambda holds a reference to head, so head must outlive the client's requests.
  config.onRequestHead = [&head](std::string_view h) { head.append(h); };

  S3Client client(config);
  auto resp = client.Send(S3Request{"GET", "", "", {}, {}, std::nullopt});
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_NE(head.find("GET / HTTP/1.1\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Host: example.amazonaws.com\r\n"), std::string::npos) << head;
  // Only host and x-amz-date are signed. One more signed header, or another date or region, would
  // give a different signature.
  EXPECT_NE(head.find("Authorization: AWS4-HMAC-SHA256 "
                      "Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
                      "SignedHeaders=host;x-amz-date, "
                      "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31\r\n"),
            std::string::npos)
      << head;
  EXPECT_EQ(head.find("wJalrXUtnFEMI"), std::string::npos);
}

TEST(SigV4, DatesInBothForms) {
  EXPECT_EQ(AmzDate(VectorDate()), "20150830T123600Z");
  EXPECT_EQ(ParseHttpDate("Sun, 30 Aug 2015 12:36:00 GMT"), VectorDate());
  // Text that is not an HTTP date gives an empty result.
  EXPECT_FALSE(ParseHttpDate("yesterday"));
}

}  // namespace
}  // namespace tarvik::miniostorage
