#pragma once
// What the print tests share: the stand-in report program copied into a work directory that also
// holds the server's temporary and uploads directories, the runs it logged, and the parts of an
// answer a print test reads.

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "gopkg/filestore/remote/miniostorage/miniostorage.h"
#include "internal/server/common/file_store_options.h"
#include "pkg/global/uuid.h"
#include "pkg/settings/config.h"
#include "tests/gopkg/filestore/remote/miniostorage/s3_stand_in.h"
#include "tests/internal/server/api/v2/credentials_kit.h"
#include "tests/internal/server/doc/report_stub.h"
#include "tests/pkg/settings/temp_dir.h"

namespace tarvik::testing {

// A member of the answer's result as text (numbers in their JSON form).
inline std::string ResultOf(const Reply& r, const char* key) {
  const auto& v = r.Result().at(key);
  return v.is_string() ? std::string(v.as_string()) : boost::json::serialize(v);
}

inline std::string DownloadOf(const Reply& r) {
  for (const auto& [name, value] : r.headers)
    if (name == "x-tarvik-download") return value;
  return "<none>";
}

// Object storage on the s3 stand-in under a prefix of its own: the answer of
// "file_store_settings" that selects it, and the storage to look into.
struct StandInStore {
  std::string settings;
  std::shared_ptr<remote::Storage> storage;
};

// None when the stand-in is not there or cannot be opened (the test then fails).
inline std::optional<StandInStore> OpenStandInStore(const std::string& prefixStem) {
  miniostorage::RegisterStorage();
  auto s3 = GetS3StandIn();
  if (!s3) {
    ADD_FAILURE() << "no s3 stand-in";
    return std::nullopt;
  }
  const std::string prefix = prefixStem + "-" + global::NewUUID();
  common::FileStoreOptions options;
  options.S3 = {s3->endpoint, s3->accessKey, s3->secret, s3->bucket, prefix, ""};
  auto storage = common::OpenObjectStorage(options, {});
  if (!storage) {
    ADD_FAILURE() << storage.error().Message();
    return std::nullopt;
  }
  return StandInStore{R"({"type":"s3","s3":{"endpoint":")" + s3->endpoint + R"(","access_key":")" + s3->accessKey +
                          R"(","secret":")" + s3->secret + R"(","bucket":")" + s3->bucket + R"(","prefix":")" +
                          prefix + R"("}})",
                      *storage};
}

class ReportWork {
public:
  // Makes the directories, copies the stand-in as bin/Report and points the process settings and
  // the stand-in's environment at them; content: what the stand-in writes.
  void Prepare(const char* content) {
    namespace fs = std::filesystem;
    for (const char* d : {"temp", "uploads", "log", "bin"}) fs::create_directory(work_ / d);
    program_ = work_ / "bin/Report";
    fs::copy_file(ReportStubPath(), program_);
    auto& opts = settings::ProcessConfig()->Opts();
    opts.Paths.Report = program_;
    opts.Paths.TempDir = work_ / "temp";
    opts.Paths.UploadsDir = work_ / "uploads";
    ::setenv("REPORT_STUB_LOG", (work_ / "log").c_str(), 1);
    ::setenv("REPORT_STUB_CONTENT", content, 1);
  }
  ~ReportWork() {
    for (const char* v : {"REPORT_STUB_LOG", "REPORT_STUB_MODE", "REPORT_STUB_SLEEP", "REPORT_STUB_CONTENT",
                          "REPORT_STUB_PID"})
      ::unsetenv(v);
  }

  const std::string& Program() const { return program_; }
  std::string Path() const { return work_.Path(); }
  std::filesystem::path Dir(const char* name) const { return work_ / name; }

  // The arguments of every run so far, by pid.
  std::map<pid_t, std::vector<std::string>> Runs() const {
    std::map<pid_t, std::vector<std::string>> out;
    for (const auto& e : std::filesystem::directory_iterator(work_ / "log")) {
      if (e.path().extension() != ".args") continue;
      std::vector<std::string> args;
      std::string arg;
      for (char ch : ReadText(e.path())) {
        if (ch == '\0') {
          args.push_back(arg);
          arg.clear();
        } else {
          arg.push_back(ch);
        }
      }
      out[std::stoi(e.path().stem().string())] = args;
    }
    return out;
  }
  std::vector<std::string> OnlyRun() const {
    auto runs = Runs();
    EXPECT_EQ(runs.size(), 1u);
    return runs.empty() ? std::vector<std::string>{} : runs.begin()->second;
  }
  void ForgetRuns() const {
    std::filesystem::remove_all(work_ / "log");
    std::filesystem::create_directory(work_ / "log");
  }

  // Where the uploads store keeps a stored file.
  std::string StoredPath(const std::string& fname) const {
    return work_ / ("uploads/" + fname.substr(0, 1) + "/" + fname.substr(1, 2) + "/" + fname.substr(3));
  }
  bool NothingStored(TestDatabase& db) const {
    return db.Scalar("select count(*) from linked_files") == "0" && std::filesystem::is_empty(work_ / "uploads");
  }

private:
  TempDir work_;
  std::string program_;
};

}  // namespace tarvik::testing
