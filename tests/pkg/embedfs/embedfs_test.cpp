/*
 * Tests the read-only file tree compiled into the program, first with the real web client and then
 * with a small made-up table. Folders are not entries of their own: they follow from the slashes
 * in file paths, and a subtree is addressed by paths relative to its folder.
 */
#include "pkg/embedfs/embedfs.h"

#include <gtest/gtest.h>

#include "internal/server/webclient/webclient.h"

namespace tarvik::embedfs {
namespace {

TEST(EmbeddedClient, BothBuildsHoldTheirFiles) {
  const FS& fs = webclient::Files();
  for (const char* build : {"app", "demo"}) {
    auto sub = fs.Sub(build);
    ASSERT_TRUE(sub.ok()) << build;
    for (const char* name : {"index.html", "manifest.webmanifest", "robots.txt", "service-worker.js", "favicon.ico",
                             "apple-touch-icon-180x180.png", "logo.svg", "maskable-icon-512x512.png", "pwa-64x64.png",
                             "pwa-192x192.png", "pwa-512x512.png"}) {
      EXPECT_NE(sub->Find(name), nullptr) << build << "/" << name;
    }
    EXPECT_TRUE(sub->IsDir("js"));
    EXPECT_TRUE(sub->IsDir("assets/"));
  }
  const File* index = fs.Find("app/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_TRUE(index->data.starts_with("<!doctype html>"));
  // The explicit length is needed because the text starts with a zero byte, where a plain literal
  // would end.
  EXPECT_EQ(fs.Find("app/favicon.ico")->data.substr(0, 4), std::string_view("\0\0\1\0", 4));
}

TEST(EmbeddedClient, FoldersAndMissingPaths) {
  File files[] = {{"a/b/c.txt", "c"}, {"a/d.txt", "d"}, {"e.txt", "e"}};
  FS fs(files);
  EXPECT_TRUE(fs.IsDir(""));
  EXPECT_TRUE(fs.IsDir("a"));
  EXPECT_TRUE(fs.IsDir("a/b"));
  EXPECT_FALSE(fs.IsDir("a/b/c.txt"));
  // "ab" is no folder although "a/b" is: only whole path parts count.
  EXPECT_FALSE(fs.IsDir("ab"));
  // Only direct children are listed, folders with a trailing slash.
  EXPECT_EQ(fs.List("a"), (std::vector<std::string>{"b/", "d.txt"}));
  EXPECT_EQ(fs.List(""), (std::vector<std::string>{"a/", "e.txt"}));
  EXPECT_FALSE(fs.Sub("x").ok());
  auto sub = fs.Sub("a");
  ASSERT_TRUE(sub.ok());
  EXPECT_EQ(sub->Find("b/c.txt")->data, "c");
  // ".." does not climb out of the subtree, though e.txt exists in the parent.
  EXPECT_EQ(sub->Find("../e.txt"), nullptr);
}

}  // namespace
}  // namespace tarvik::embedfs
