/*
 * Exercises a file store that names files by their content: a name is the Base32 form of a CRC32
 * and an MD5, and the path is cut from the name. Most tests build a store in a temporary directory
 * with Store, add content with Put, then look at the disk directly to see what really happened.
 * File times matter throughout, because storing the same content again or opening it renews the
 * time, and Clean deletes by that time.
 */
#include "gopkg/filestore/local_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <thread>
#include <vector>

#include "gopkg/filestore/errors.h"
#include "gopkg/filestore/naming.h"
#include "tests/gopkg/filestore/temp_dir.h"

namespace tarvik::filestore {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::unique_ptr<LocalStorage> Store(const TempDir& dir) {
  auto s = NewLocalStorage(dir.Path() + "/uploads");
  EXPECT_TRUE(s) << s.error().Message();
  return std::move(*s);
}

// On failure the test is marked as failed but goes on with an empty FileInfo.
FileInfo Put(LocalStorage& store, const std::string& content) {
  std::istringstream in(content);
  auto info = store.Create({}, &in);
  EXPECT_TRUE(info) << info.error().Message();
  return info ? *info : FileInfo{};
}

// Folders made for the split paths are not counted, but a temporary file left behind would be.
int CountFiles(const std::string& root) {
  int n = 0;
  for (auto& e : fs::recursive_directory_iterator(root)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

// Base32 turns 5 bytes into 8 characters and pads shorter groups with "=". For "f", 01100110
// splits into 01100 and 11000, which are 12 and 24, so "MY" and six pad characters.
TEST(Base32, EncodesRfc4648Vectors) {
  EXPECT_EQ(Base32Encode(""), "");
  EXPECT_EQ(Base32Encode("f"), "MY======");
  EXPECT_EQ(Base32Encode("fo"), "MZXQ====");
  EXPECT_EQ(Base32Encode("foo"), "MZXW6===");
  EXPECT_EQ(Base32Encode("foob"), "MZXW6YQ=");
  EXPECT_EQ(Base32Encode("fooba"), "MZXW6YTB");
  EXPECT_EQ(Base32Encode("foobar"), "MZXW6YTBOI======");
}

TEST(LocalStorage, SameContentTwiceIsOneFileMarkedAsUsedAgain) {
  TempDir dir;
  auto store = Store(dir);
  const FileInfo first = Put(*store, "hello, store");
  const std::string full = store->RootDir() + "/" + first.Path;
  // Age the file, so the second store's touch is visible.
  struct utimbuf old {1000000000, 1000000000};
  ASSERT_EQ(::utime(full.c_str(), &old), 0);

  const FileInfo second = Put(*store, "hello, store");
  EXPECT_EQ(second.Name, first.Name);
  EXPECT_EQ(second.Path, first.Path);
  EXPECT_EQ(CountFiles(store->RootDir()), 1);
  struct stat st {};
  ASSERT_EQ(::stat(full.c_str(), &st), 0);
  EXPECT_GT(st.st_mtime, 1000000000);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_EQ(first.Name.size(), 32u);
  // The 32 characters are split 1, 2 and 29, which spreads files over two levels of folders. The
  // rest of the name is the file name, so path and name can be derived from each other.
  EXPECT_EQ(first.Path, first.Name.substr(0, 1) + "/" + first.Name.substr(1, 2) + "/" + first.Name.substr(3));
  EXPECT_EQ(first.Size, 12);
  EXPECT_EQ(first.Mimetype, "text/plain; charset=utf-8");
  std::ifstream stored(full);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "hello, store");

  // Opening is a use as well.
  ASSERT_EQ(::utime(full.c_str(), &old), 0);
  // Uses the name, not the path, and must renew the time that was just set back, so a file still
  // being read does not count as unused for Clean.
  ASSERT_TRUE(store->Open(first.Name));
  ASSERT_EQ(::stat(full.c_str(), &st), 0);
  EXPECT_GT(st.st_mtime, 1000000000);
}

TEST(LocalStorage, ConcurrentStoresOfOneContentLeaveOneCompleteFile) {
  TempDir dir;
  auto store = Store(dir);
  const std::string content(50000, 'c');
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes to its own element with no lock and no
  // reallocation.
  std::vector<std::string> names(8);
  for (std::size_t i = 0; i < names.size(); ++i) {
    threads.emplace_back([&, i] {
      // Each operation builds its own store, as requests do.
      auto own = NewLocalStorage(store->RootDir());
      std::istringstream in(content);
      auto info = (*own)->Create({}, &in);
      // A failed store puts its error text in the slot, so the comparison of names below fails and
      // shows the reason.
      names[i] = info ? info->Name : info.error().Message();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& n : names) EXPECT_EQ(n, names[0]);
  EXPECT_EQ(CountFiles(store->RootDir()), 1);
  // With a single file left, its full size shows that no thread put a partly written copy in
  // place.
  EXPECT_EQ(fs::file_size(store->RootDir() + "/" + RelativePathOf(names[0])), content.size());
}

TEST(LocalStorage, EmptyContentHasTheNameOfCrcZeroAndEmptyMd5) {
  TempDir dir;
  auto store = Store(dir);
  // The digest is 4 bytes of CRC and 16 of MD5, 160 bits in all, which gives exactly 32 characters
  // and no padding. The zero CRC fills the first six characters with "A"; the seventh takes its
  // last two zero bits and the leading 110 of 0xd4, giving 6, or "G".
  const FileInfo info = Put(*store, "");
  EXPECT_EQ(info.Size, 0);
  EXPECT_EQ(info.CRC32, 0u);
  EXPECT_EQ(info.MD5, "d41d8cd98f00b204e9800998ecf8427e");
  // Base32 of 00000000 d41d8cd98f00b204e9800998ecf8427e.
  EXPECT_EQ(info.Name, "AAAAAAGUDWGNTDYAWICOTAAJTDWPQQT6");
  EXPECT_EQ(info.Path, "A/AA/AAAGUDWGNTDYAWICOTAAJTDWPQQT6");
  EXPECT_EQ(info.Mimetype, "text/plain; charset=utf-8");
}

TEST(LocalStorage, LargeContentStreamsThroughAndDigestsMatch) {
  TempDir dir;
  auto store = Store(dir);
  std::string big(100000, '\0');
  // As 7 is odd, the low byte runs through all 256 values before it repeats, so zero bytes and
  // bytes that are not text are covered too.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  const FileInfo info = Put(*store, big);
  // This digest gets the content in a single Update, and its name must equal the one the store
  // worked out while reading the stream. Finish has to come before Name.
  ContentDigest d;
  d.Update(big);
  d.Finish();
  EXPECT_EQ(info.Name, d.Name());
  EXPECT_EQ(info.Size, 100000);
  EXPECT_EQ(fs::file_size(store->RootDir() + "/" + info.Path), 100000u);
}

TEST(LocalStorage, NamesThatAreNotStoredNamesAreRefused) {
  TempDir dir;
  auto store = Store(dir);
  const FileInfo info = Put(*store, "x");
  // A name with one leading "/" is the same file.
  auto a = store->Open(info.Name);
  auto b = store->Open("/" + info.Name);
  ASSERT_TRUE(a) << a.error().Message();
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_EQ((*b)->Stat()->Size, 1);

  struct Case {
    std::string name;
    std::string message;
    bool permission;
  };
  const std::string twentySix(26, 'A');
  // Names whose path would climb out of the root give a permission error. Those that stay inside
  // but lack the form of a stored name are merely invalid: 26 characters instead of 32, nothing at
  // all, or lower-case letters outside the alphabet.
  const Case cases[] = {
      {twentySix, "invalid file name: " + twentySix, false},
      {"", "invalid file name: ", false},
      {"A/B/../../../../../../../../../../../../etc/passwd", "permission denied: path traversal attempt", true},
      {"ABC/../../../../../../../../../../tmp/x", "permission denied: path traversal attempt", true},
      // Inside the root, but no name this store makes.
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ234567/../x", "invalid file name: ABCDEFGHIJKLMNOPQRSTUVWXYZ234567/../x", false},
      {"abcdefghijklmnopqrstuvwxyz234567", "invalid file name: abcdefghijklmnopqrstuvwxyz234567", false},
  };
  // Open, Remove and IsExists must refuse each name with the same message, so that no operation is
  // laxer than the others.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = store->Open(c.name);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().Message(), c.message);
    EXPECT_EQ(IsPermission(opened.error()), c.permission);
    auto removed = store->Remove(c.name);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().Message(), c.message);
    auto [exists, st] = store->IsExists(c.name);
    EXPECT_FALSE(exists);
    EXPECT_EQ(st.error().Message(), c.message);
  }
  // This call has no error to return; an empty path is its sign that the name is invalid.
  EXPECT_EQ(store->GetRelativePath(twentySix), "");
}

TEST(LocalStorage, MissingAndDirectoryNamesAreErrorsWithoutTheFullPath) {
  TempDir dir;
  auto store = Store(dir);
  const std::string missing = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  auto opened = store->Open(missing);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(IsNotExist(opened.error()));
  // Error text may reach a client, so it must not reveal where the store lies on disk.
  EXPECT_EQ(opened.error().Message().find(store->RootDir()), std::string::npos) << opened.error().Message();

  // Puts a directory exactly where the file of this name would lie: "A", then "BC", then the
  // remaining 29 characters. Open reports it as a permission error, while IsExists answers false
  // with a message of its own.
  fs::create_directories(store->RootDir() + "/A/BC/DEFGHIJKLMNOPQRSTUVWXYZ234567");
  auto dirOpen = store->Open(missing);
  ASSERT_FALSE(dirOpen);
  EXPECT_TRUE(IsPermission(dirOpen.error()));
  EXPECT_EQ(dirOpen.error().Message().find(store->RootDir()), std::string::npos);
  auto [exists, st] = store->IsExists(missing);
  EXPECT_FALSE(exists);
  EXPECT_EQ(st.error().Message(), "The specified file is a directory");
}

TEST(LocalStorage, RemovingTheLastFileRemovesEmptyParentsButNotTheRoot) {
  TempDir dir;
  auto store = Store(dir);
  const FileInfo one = Put(*store, "one");
  const FileInfo two = Put(*store, "two");
  // With a shared first letter the two files would share a top folder, and the check that removing
  // one deletes its folder could not hold.
  ASSERT_NE(one.Name[0], two.Name[0]) << "contents chosen to land in different folders";

  ASSERT_TRUE(store->Remove(one.Name));
  EXPECT_FALSE(fs::exists(store->RootDir() + "/" + one.Name.substr(0, 1)));
  EXPECT_TRUE(fs::exists(store->RootDir() + "/" + two.Path));
  ASSERT_TRUE(store->Remove("/" + two.Name));
  EXPECT_TRUE(fs::is_directory(store->RootDir()));
  EXPECT_TRUE(fs::is_empty(store->RootDir()));

  auto again = store->Remove(two.Name);
  ASSERT_FALSE(again);
  EXPECT_TRUE(IsNotExist(again.error()));
}

// Gives a fixed number of bytes and triggers the stop source after the first chunk was read.
class StoppingBuf : public std::streambuf {
public:
  StoppingBuf(std::stop_source& stop) : stop_(stop), chunk_(8192, 'z') {}

protected:
  // The first call returns a chunk and leaves reads_ at 1; the second requests the stop but still
  // returns data, so Create has to notice the token by itself. The end after 50 chunks, 409600
  // bytes, keeps a store that ignores the token from reading forever; it would then succeed and
  // fail the test.
  int_type underflow() override {
    if (reads_++ == 1) stop_.request_stop();
    if (reads_ > 50) return traits_type::eof();
    setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
    return traits_type::to_int_type(chunk_[0]);
  }

private:
  // Held by reference, so the stop source must outlive the buffer; the test declares it first.
  std::stop_source& stop_;
  std::string chunk_;
  int reads_ = 0;
};

TEST(LocalStorage, CancelledCreateFailsAndLeavesNoTemporaryFile) {
  TempDir dir;
  auto store = Store(dir);
  std::stop_source stop;
  StoppingBuf buf(stop);
  std::istream in(&buf);
  auto info = store->Create(stop.get_token(), &in);
  ASSERT_FALSE(info);
  EXPECT_TRUE(remote::IsCancelled(info.error()));
  // An empty root means that neither a temporary file nor a folder for the final path was left
  // behind.
  EXPECT_TRUE(fs::is_empty(store->RootDir()));
}

TEST(LocalStorage, CreateWithoutReaderAndWithFailingReader) {
  TempDir dir;
  auto store = Store(dir);
  auto none = store->Create({}, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "reader is nil");

  std::istringstream in("data");
  // A stream that is already bad gives no data, much like one at its end. The store has to tell
  // the two apart, or it would keep a failed read as an empty file.
  in.setstate(std::ios::badbit);
  auto bad = store->Create({}, &in);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(fs::is_empty(store->RootDir()));
}

TEST(LocalStorage, CleanDeletesFilesUnusedForTheMaximumAge) {
  TempDir dir;
  auto store = Store(dir);
  const FileInfo old = Put(*store, "old");
  const FileInfo fresh = Put(*store, "fresh");
  struct utimbuf t {1000000000, 1000000000};
  ASSERT_EQ(::utime((store->RootDir() + "/" + old.Path).c_str(), &t), 0);

  // Only the file whose time was set back is older than an hour. Its emptied folder goes too,
  // which can be checked only because "fresh" lies under another first letter.
  ASSERT_TRUE(store->Clean({}, std::chrono::hours(1)));
  EXPECT_FALSE(store->IsExists(old.Name).first);
  EXPECT_FALSE(fs::exists(store->RootDir() + "/" + old.Name.substr(0, 1)));
  EXPECT_TRUE(store->IsExists(fresh.Name).first);

  std::stop_source stop;
  // The stop is requested before the call, so Clean must report the cancellation even though no
  // remaining file is old enough to delete.
  stop.request_stop();
  auto cancelled = store->Clean(stop.get_token(), std::chrono::hours(1));
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(remote::IsCancelled(cancelled.error()));

  // With a maximum age of zero even the file stored a moment ago is old enough, so the whole store
  // is emptied but the root stays.
  ASSERT_TRUE(store->Clean({}, std::chrono::nanoseconds(0)));
  EXPECT_TRUE(fs::is_empty(store->RootDir()));
}

}  // namespace
}  // namespace tarvik::filestore
