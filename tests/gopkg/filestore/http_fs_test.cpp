/*
 * Stores one file through the local side of an HttpFS, then serves, reads in ranges and removes it
 * by name. The name returned by Create is the only link between the steps, and it works with or
 * without a leading slash.
 */
#include "gopkg/filestore/http_fs.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/gopkg/filestore/temp_dir.h"

namespace tarvik::filestore {
namespace {

TEST(HttpFS, ServesStoredFilesByNameWithTypeSizeAndRanges) {
  testing::TempDir dir;
  auto fs = NewHttpFS(dir.Path() + "/up");
  ASSERT_TRUE(fs) << fs.error().Message();
  const std::string pdf = "%PDF-1.4\n" + std::string(2000, 'p') + "%%EOF";
  std::istringstream in(pdf);
  auto info = (*fs)->LocalStorage().Create({}, &in);
  ASSERT_TRUE(info);
  EXPECT_EQ((*fs)->RemoteStorage(), nullptr);

  auto served = (*fs)->OpenForServing("/" + info->Name);
  ASSERT_TRUE(served) << served.error().Message();
  EXPECT_EQ(served->size, static_cast<std::int64_t>(pdf.size()));
  EXPECT_EQ(served->contentType, "application/pdf");
  EXPECT_GT(served->modTime.time_since_epoch().count(), 0);
  EXPECT_EQ(*served->ReadRange(0, 8), "%PDF-1.4");
  // The content is 2014 bytes long, so this asks for 100 bytes from offset 2009 and gets the last
  // 5. A range that starts exactly at the end is empty and not an error.
  EXPECT_EQ(*served->ReadRange(static_cast<std::int64_t>(pdf.size()) - 5, 100), "%%EOF");
  EXPECT_EQ(*served->ReadRange(static_cast<std::int64_t>(pdf.size()), 10), "");

  ASSERT_FALSE((*fs)->OpenForServing("../../../etc/passwd/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
  ASSERT_TRUE((*fs)->Remove("/" + info->Name));
  EXPECT_FALSE((*fs)->Open(info->Name));
}

}  // namespace
}  // namespace tarvik::filestore
