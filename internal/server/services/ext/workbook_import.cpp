/*
 * Loads the rows of an uploaded workbook into the database in one call. The document's row names
 * the file, the store settings decide where it lies, and both sources end in a plain path that the
 * sheet reader opens. The rows are collected as one JSON text, and the database function's answer
 * is passed on. The order matters: the connection is reused for each query, so values are copied
 * out first, and the file behind the path must stay in place until the rows are read.
 */
#include "internal/server/services/ext/workbook_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "gopkg/filestore/local_storage.h"
#include "internal/server/common/file_store_options.h"
#include "internal/server/common/named_query.h"
#include "internal/server/dbpg/first_cell.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/response/response.h"
#include "pkg/fiber/blocking.h"
#include "pkg/global/json.h"
#include "pkg/global/utf8.h"
#include "pkg/xlsx/sheet_reader.h"

namespace tarvik::services::ext {
namespace {

using response::WithErrors;
using response::WithMessage;

constexpr std::string_view kFileSql = "ДОЗД параметры и файл для загрузки";
constexpr std::string_view kFillSql = "select pdozd.fill_from_xlsx(:idObj, :idPers, :jsonbFromFile)";
constexpr std::string_view kOnlyXlsx = "Загрузить можно только файл с расширение .xlsx";
constexpr std::string_view kNoFile = "Не найден файл для загрузки";
constexpr std::string_view kSettingsFormat = "Ошибка при определении настроек хранения файлов";
constexpr std::string_view kTempFailed = "Возникла ошибка при создании временного файла";
constexpr std::string_view kFetchFailed = "Возникла ошибка при получении файла";
constexpr std::string_view kDefaultSheet = "Лист1";

// A temporary file of our own (O_EXCL, 0600), removed when it goes out of scope.
class TempFile {
public:
  // mkostemp replaces the six X in name with the characters it chose, so name is the real path
  // afterwards. It is kept only on success; otherwise path_ stays empty and the destructor has
  // nothing to remove.
  explicit TempFile(const std::string& dir) {
    std::string name = dir + "/tempXXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ >= 0) path_ = std::move(name);
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // A copy would close the same descriptor and remove the same file a second time.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

private:
  int fd_ = -1;
  std::string path_;
};

// One write may take only a part: of 65536 bytes it may accept 40000, and the next pass sends the
// remaining 25536. A call interrupted by a signal is repeated, and a result of 0 counts as failure
// so that the loop cannot spin. On false, errno is the caller's to report.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The stored object copied into the temporary file, its times set to the object's.
global::Status FetchObject(remote::Storage& storage, const std::string& name, TempFile& temp) {
  auto file = storage.Open(name);
  if (!file) return file.error();
  // The object passes through in pieces of at most 64 KiB, so its size does not decide the memory
  // used here.
  char piece[64 * 1024];
  for (;;) {
    auto n = (*file)->Read(piece, sizeof piece);
    if (!n) return n.error();
    // A read of zero bytes is the end of the object.
    if (*n == 0) break;
    if (!WriteAll(temp.fd(), piece, *n)) return global::Error(std::string("writing the temporary file: ") + std::strerror(errno));
  }
  // The times are an extra: when the object's details cannot be had, the copy is still complete
  // and the function succeeds.
  if (auto info = (*file)->Stat(); info) {
    const auto since = info->ModTime.time_since_epoch();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(since);
    // The whole seconds are taken off first, because a timespec needs nanoseconds below one
    // second: 1000.25 s becomes 1000 and 250000000.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since - s);
    // The first entry is the access time, the second the modification time.
    const timespec times[2] = {{s.count(), ns.count()}, {s.count(), ns.count()}};
    ::futimens(temp.fd(), times);
  }
  return {};
}

void Abort500(httpserver::Context& c, std::string_view message, const global::Error& cause) {
  response::Abort(c, {response::WithStatus(500), response::WithCode(response::ResponseCode::CodeError),
                      WithMessage(std::string(message)), WithErrors({cause})});
}

// The sheet to read: "лист1" or "sheet1" without regard to case, else the first.
size_t PickSheet(const std::vector<std::string>& names) {
  // The first match in workbook order wins: {"Data", "SHEET1"} gives 1, and {"Data", "Summary"}
  // falls back to 0. The list must not be empty, since 0 would then point at no sheet; the caller
  // checks this before calling.
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string lower = global::ToLowerUtf8(names[i]);
    if (lower == "лист1" || lower == "sheet1") return i;
  }
  return 0;
}

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

// Runs from top to bottom, and each failing step answers and returns. Nothing is sent to
// pdozd.fill_from_xlsx until the whole sheet has been read without error.
void CreateObjectsFromXSLX(httpserver::Context& c, dbpg::Conn& conn, const settings::Config& config,
                           const std::string& docId, const std::string& userId) {
  const std::string databaseId = config.GetDatabaseId(c.Host());
  if (auto st = common::RunNamed(conn, kFileSql, {{"id_obj", docId}}, dbpg::QueryType::Select); !st) {
    response::ErrorQuery(c, {WithErrors({st.error()})});
    return;
  }
  if (conn.Count == 0) {
    response::Error(c, kNoFile);
    return;
  }
  // Both names are copied because the settings queries below run on the same connection. The
  // original name serves the extension check and the messages, the stored one finds the file.
  const std::string origName = conn.Vls(1, "orig_file_name");
  const std::string fileName = conn.Vls(1, "filename");
  // The size test comes first so that size() - 5 cannot wrap below zero. "a.xlsx" has 6 characters
  // and is compared from position 1. Case counts, so "a.XLSX" is refused.
  if (origName.size() <= 4 || origName.compare(origName.size() - 5, 5, ".xlsx") != 0) {
    response::Error(c, kOnlyXlsx);
    return;
  }

  // Set when a settings query succeeds but yields no text. It lets the error branch below tell a
  // missing setting from one that is there but malformed.
  bool noRow = false;
  auto settingsCell = [&](std::string_view title) -> global::Expected<std::optional<std::string>> {
    dbpg::GetSql(conn, title);
    auto cell = dbpg::QueryFirstText(conn);
    if (cell && !*cell) noRow = true;
    return cell;
  };
  auto read = common::ReadFileStoreOptions(settingsCell);
  if (auto* failed = std::get_if<common::SettingsError>(&read)) {
    // The format message is given only when each setting asked for had a value; a missing one is
    // answered as a query error.
    if (failed->kind == common::SettingsFailure::Format && !noRow)
      response::Error(c, kSettingsFormat, {WithErrors({failed->error})});
    else
      response::ErrorQuery(c);
    return;
  }
  const auto& options = std::get<common::FileStoreOptions>(read);
  const std::string uploadsDir = config.EnsureUploadsDir(databaseId);
  const std::string tempDir = config.EnsureTempDir(databaseId);

  // Declared outside the branches so that the temporary file, or the open local file, lives until
  // the function returns. Inside the branch the temporary file would be removed before the reader
  // opens bookPath.
  std::optional<TempFile> temp;
  std::unique_ptr<filestore::LocalFile> local;
  std::string bookPath;
  if (options.Type == "s3") {
    temp.emplace(tempDir);
    if (!temp->ok()) {
      Abort500(c, kTempFailed, global::Error(std::string("mkstemp: ") + std::strerror(errno)));
      return;
    }
    // Opening the storage and copying the object wait on the network, so both go through
    // RunBlocking. The lambdas use locals by reference, which works because the result is awaited
    // here.
    auto storage = fiber::RunBlocking([&] { return common::OpenObjectStorage(options, {}); });
    if (!storage) {
      c.AbortWithStatus(500);
      return;
    }
    // The key as uploads store it: the prefix and the stored name, the name alone without a prefix.
    if (auto st = fiber::RunBlocking([&] { return FetchObject(**storage, fileName, *temp); }); !st) {
      Abort500(c, kFetchFailed, st.error());
      return;
    }
    bookPath = temp->path();
  } else {
    auto store = filestore::NewLocalStorage(uploadsDir);
    if (!store) {
      c.AbortWithStatus(404);
      return;
    }
    auto file = (*store)->Open(fileName);
    auto path = (*store)->GetFullPath(fileName);
    // Both are needed: the path for the sheet reader and the open file, which is held in local. If
    // either fails, the answer is 404.
    if (!file || !path) {
      c.AbortWithStatus(404);
      return;
    }
    local = std::move(*file);
    bookPath = *path;
  }

  auto book = fiber::RunBlocking([&] { return xlsx::SheetReader::Open(bookPath); });
  if (!book) {
    response::Error(c, "Не удалось открыть файл " + origName + ", так как " + book.error().Message());
    return;
  }
  const auto& names = book->SheetNames();
  if (names.empty()) {
    response::Error(c, "Не удалось найти лист " + Quoted(kDefaultSheet) + " в файле " + origName);
    return;
  }
  const size_t sheet = PickSheet(names);
  // The rows JSON written as the rows come, without a tree of them.
  std::string rows = "[";
  // Counts the rows for two purposes: the comma before each row but the first, and the check for
  // an empty sheet below.
  size_t count = 0;
  auto st = fiber::RunBlocking([&] {
    // Rows {"a", "b"} and {"c"} become [["a","b"],["c"]]. Rows may differ in length, as nothing is
    // padded here. AppendJsonString does the quoting of the cell text.
    return book->ReadRows(sheet, [&](const std::vector<std::string>& cells) {
      if (count++ > 0) rows.push_back(',');
      rows.push_back('[');
      for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) rows.push_back(',');
        global::AppendJsonString(rows, cells[i]);
      }
      rows.push_back(']');
    });
  });
  // After a failed read the text may end in the middle of the sheet; returning here drops it.
  if (!st) {
    response::Error(c, "Не удалось открыть лист " + Quoted(names[sheet]) + " в файле " + origName + ", так как " +
                           st.error().Message());
    return;
  }
  if (count == 0) {
    response::Error(c, "Не удалось открыть " + Quoted(kDefaultSheet) + " в файле " + origName +
                           ", так как нет листа, названного таким именем или в нём нет ни одной строки");
    return;
  }
  // The array is closed only now, so the text is valid JSON just when the whole sheet was read.
  rows.push_back(']');

  conn.Add(kFillSql);
  conn.SetParam("idObj", docId);
  conn.SetParam("idPers", userId);
  conn.SetParam("jsonbFromFile", std::move(rows));
  auto result = dbpg::QueryFirstText(conn);
  if (!result) {
    response::ErrorQuery(c, {WithMessage("Не удалось загрузить, так как " + result.error().Message()),
                             WithErrors({result.error()})});
    return;
  }
  // A null or missing result gives status 200 with an empty body.
  c.WriteAnswer(200, "application/json", result->value_or(""));
}

}  // namespace tarvik::services::ext
