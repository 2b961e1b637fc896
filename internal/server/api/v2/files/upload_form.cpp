/*
 * Reads a multipart body piece by piece, so that files go to disk without being held whole in
 * memory. ReadUploadForm pulls pieces from the transport and feeds them to the multipart reader,
 * which calls back into FormSpooler for the start, data and end of each part. A callback that
 * refuses records the kind of failure in the spooler and returns an error, which stops the
 * feeding; ReadUploadForm then combines the two in its result. The form owns its temporary files,
 * and their destructors remove those that were not released.
 */
#include "internal/server/api/v2/files/upload_form.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "gopkg/filestore/naming.h"
#include "gopkg/filestore/sniff.h"
#include "pkg/fiber/blocking.h"
#include "pkg/httpserver/multipart.h"

namespace tarvik::api::files {
namespace {

// Bytes of a file part gathered before they go to disk in one write.
constexpr size_t kWriteBatch = 256 * 1024;
// Bytes asked of the transport at a time.
constexpr size_t kReadPiece = 256 * 1024;

global::Error Errno(std::string_view what) { return global::Error(std::string(what) + ": " + std::strerror(errno)); }

bool WriteAll(int fd, std::string_view data) {
  // One write may take fewer bytes than asked: if 100000 of 262144 are taken, the loop goes on
  // with the remaining 162144. A call interrupted by a signal is repeated.
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

SpooledFile::~SpooledFile() {
  // The path is empty once Release has handed the file over; unlinking is then up to the new
  // owner.
  if (!path_.empty()) ::unlink(path_.c_str());
}

// The view points into the form's own string, so it must not be used after the form is changed or
// gone.
std::optional<std::string_view> UploadForm::Value(std::string_view name) const {
  if (name.empty()) return std::nullopt;
  for (const auto& [k, v] : values)
    if (k == name) return v;
  return std::nullopt;
}

// The form keeps ownership: the pointers hold only as long as its files do.
std::vector<SpooledFile*> UploadForm::Files(std::string_view name) const {
  std::vector<SpooledFile*> out;
  if (name.empty()) return out;
  for (const auto& f : files)
    if (f->Field() == name) out.push_back(f.get());
  return out;
}

// The events of the multipart reader into the form: fields into memory, files onto disk.
class FormSpooler final : public httpserver::MultipartEvents {
public:
  // Both arguments are kept as references and must outlive the spooler.
  FormSpooler(const std::string& tempDir, const UploadFormLimits& limits) : dir_(tempDir), limits_(limits) {}
  ~FormSpooler() override { CloseFile(); }

  global::Status PartBegin(httpserver::StreamedPartHead head) override {
    // Heads count towards the memory bound for file parts and skipped parts too, so a body of many
    // empty parts cannot grow without limit.
    for (const auto& [k, v] : head.headers) used_ += k.size() + v.size();
    if (auto st = Charge(0); !st) return st;
    if (!head.filename) {
      form_.values.emplace_back(std::move(head.name), std::string());
      // A later emplace_back may move the strings, but the next PartBegin repoints or clears
      // field_ before it is used again.
      field_ = &form_.values.back().second;
      return global::Status::Ok();
    }
    field_ = nullptr;
    if (head.name != limits_.files) return global::Status::Ok();  // read past, kept nowhere
    std::string path = dir_ + "/upload-XXXXXX";
    // The call replaces the X's in path with the name it chose, so path must be writable and is
    // the real name afterwards. O_CLOEXEC keeps the descriptor out of programs started by exec.
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return Fail(UploadFormFailure::Disk, Errno("create a temporary file"));
    fd_ = fd;
    form_.files.push_back(std::make_unique<SpooledFile>(std::move(head.name), std::move(*head.filename), std::move(path)));
    file_ = form_.files.back().get();
    // Digest, size, sniffed bytes and batch belong to one file; without this reset a second file
    // would be described with the first one's content.
    digest_.emplace();
    size_ = 0;
    sniff_.clear();
    batch_.clear();
    return global::Status::Ok();
  }

  global::Status PartData(std::string_view piece) override {
    if (!file_) {
      if (!field_) return global::Status::Ok();
      // Charged before appending, so text past the bound is not stored.
      if (auto st = Charge(piece.size()); !st) return st;
      field_->append(piece);
      return global::Status::Ok();
    }
    // The size is checked before the piece is batched: with a limit of 10 and 8 bytes so far, a
    // piece of 4 makes 12 and is refused unwritten.
    size_ += static_cast<int64_t>(piece.size());
    if (auto st = CheckSize(); !st) return st;
    if (sniff_.size() < filestore::kSniffLength)
      sniff_.append(piece.substr(0, filestore::kSniffLength - sniff_.size()));
    batch_.append(piece);
    // A batch can pass the threshold: 200 KiB held plus a piece of 100 KiB go out as one write of
    // 300 KiB.
    if (batch_.size() >= kWriteBatch) return Flush();
    return global::Status::Ok();
  }

  global::Status PartEnd() override {
    if (!file_) return global::Status::Ok();
    if (auto st = CheckSize(); !st) return st;  // an empty file too, against a limit below 0
    if (auto st = Flush(); !st) return st;
    // The last batch has to be flushed before the digest is finished, and only then can the
    // content be described.
    digest_->Finish();
    file_->info_ = filestore::DescribeContent(*digest_, size_, sniff_);
    CloseFile();
    // Marks the file as complete; Take drops the last file while file_ is still set.
    file_ = nullptr;
    return global::Status::Ok();
  }

  // The form so far; a file part not yet complete is dropped (and its temporary file removed).
  UploadForm Take() {
    if (file_) {
      CloseFile();
      // Only one part is open at a time, so the incomplete file is the last one, and popping it
      // runs the destructor that unlinks it.
      form_.files.pop_back();
      file_ = nullptr;
    }
    return std::move(form_);
  }
  std::optional<UploadFormFailure> failure;
  std::string filename_;

private:
  global::Status Fail(UploadFormFailure kind, global::Error e) {
    failure = kind;
    return e;
  }
  global::Status CheckSize() {
    // A size equal to the limit passes.
    if (!limits_.file || size_ <= *limits_.file) return global::Status::Ok();
    filename_ = file_->Filename();
    return Fail(UploadFormFailure::FileTooLarge, global::Error("file over the limit"));
  }
  global::Status Charge(size_t bytes) {
    // The total runs over the whole form: with the default bound 1048576 bytes pass and one more
    // fails.
    used_ += bytes;
    if (used_ > limits_.memory) return Fail(UploadFormFailure::FieldsTooLarge, global::Error("multipart: fields too large"));
    return global::Status::Ok();
  }
  // The gathered bytes digested and written on the blocking pool.
  global::Status Flush() {
    if (batch_.empty()) return global::Status::Ok();
    const bool written = fiber::RunBlocking([&] {
      digest_->Update(batch_);
      return WriteAll(fd_, batch_);
    });
    batch_.clear();
    if (!written) return Fail(UploadFormFailure::Disk, Errno("write a temporary file"));
    return global::Status::Ok();
  }
  void CloseFile() {
    // Setting fd_ to -1 makes a second call harmless, as the destructor closes again after
    // PartEnd.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

  const std::string& dir_;
  const UploadFormLimits& limits_;
  UploadForm form_;
  size_t used_ = 0;
  // At most one of field_ and file_ is set; with both null, PartData discards what it gets.
  std::string* field_ = nullptr;
  SpooledFile* file_ = nullptr;
  int fd_ = -1;
  std::optional<filestore::ContentDigest> digest_;
  int64_t size_ = 0;
  std::string sniff_;
  std::string batch_;
};

UploadFormResult ReadUploadForm(httpserver::Context& c, const std::string& tempDir, const UploadFormLimits& limits) {
  UploadFormResult result;
  // Moves result out, so it may only be used in a return.
  auto failed = [&result](UploadFormFailure kind, global::Error e) {
    result.failure = kind;
    result.error = std::move(e);
    return std::move(result);
  };
  auto boundary = httpserver::MultipartBoundary(c.Header("Content-Type"));
  if (!boundary) return failed(UploadFormFailure::NotMultipart, boundary.error());
  if (limits.body >= 0) {
    // A declared length over the limit is refused before a byte is read.
    const std::string declared = c.Header("Content-Length");
    uint64_t length = 0;
    const auto [end, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), length);
    // Only a header that is a number to its last character counts. Something like "12abc" is
    // passed over here, and the bytes are counted as they arrive.
    if (ec == std::errc() && !declared.empty() && end == declared.data() + declared.size() &&
        length > static_cast<uint64_t>(limits.body))
      return failed(UploadFormFailure::BodyTooLarge, global::Error("body over the limit"));
  }

  FormSpooler spooler(tempDir, limits);
  httpserver::MultipartReader reader(*boundary, spooler);
  auto stopped = [&](const global::Error& e) {
    result.filename = spooler.filename_;
    // No recorded kind means that the parser itself rejected the body.
    const auto kind = spooler.failure.value_or(UploadFormFailure::NotMultipart);
    result.form = spooler.Take();
    return failed(kind, e);
  };
  std::string piece;
  int64_t total = 0;
  for (;;) {
    piece.clear();
    auto got = c.ReadBody(piece, kReadPiece);
    if (!got) return failed(UploadFormFailure::Body, got.error());
    if (*got == 0) break;
    total += static_cast<int64_t>(*got);
    if (limits.body >= 0 && total > limits.body) return failed(UploadFormFailure::BodyTooLarge, global::Error("body over the limit"));
    if (auto st = reader.Feed(piece); !st) return stopped(st.error());
  }
  // The end of the body is an error too if the reader finds the form unfinished.
  if (auto st = reader.Finish(); !st) return stopped(st.error());
  result.form = spooler.Take();
  return result;
}

}  // namespace tarvik::api::files
