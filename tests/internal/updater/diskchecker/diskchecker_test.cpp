/*
 * Checks the decision whether a download fits on the disk with its reserve, using a fixed amount
 * of free space for the exact bounds and the real file system for the measuring and its errors.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/updater/diskchecker/diskchecker.h"

namespace tarvik::diskchecker {
namespace {

constexpr uint64_t kGiB = 1073741824;

// Stands in for the measurement and ignores the path, so "/x" need not exist.
SpaceProbe Available(int64_t bytes) {
  return [bytes](const std::string&) -> global::Expected<int64_t> { return bytes; };
}

TEST(DiskChecker, RefusesWhatLeavesLessThanTheReserve) {
  auto refused = NewDiskChecker("/x", Available(int64_t(3.5 * kGiB))).CanDownloadWithReserve(3 * kGiB, kGiB);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "недостаточно места. Нужно: 3.0 GB + 1.0 GB резерва, Доступно: 3.5 GB");

  EXPECT_TRUE(NewDiskChecker("/x", Available(int64_t(4 * kGiB))).CanDownloadWithReserve(3 * kGiB, kGiB));
  // One byte under 3 + 1 GiB is refused while exactly 4 GiB passes, so the reserve may be met
  // exactly.
  EXPECT_FALSE(NewDiskChecker("/x", Available(int64_t(4 * kGiB - 1))).CanDownloadWithReserve(3 * kGiB, kGiB));
  // A sum past 64 bits is never "enough".
  EXPECT_FALSE(NewDiskChecker("/x", Available(INT64_MAX)).CanDownloadWithReserve(UINT64_MAX, kGiB));
}

TEST(DiskChecker, MeasuresTheRealFileSystem) {
  auto space = NewDiskChecker("/tmp").GetAvailableSpace();
  ASSERT_TRUE(space) << space.error().Message();
  EXPECT_GT(*space, 0);

  auto missing = NewDiskChecker("/no/such/dir").CanDownloadWithReserve(1, 1);
  // A failed measurement is an error with its own text, not a report of too little space.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "ошибка проверки диска: statfs /no/such/dir: No such file or directory");
}

TEST(FileSizeFromInt64, RefusesNegativeSizes) {
  EXPECT_EQ(*FileSizeFromInt64(0), 0u);
  EXPECT_EQ(*FileSizeFromInt64(INT64_MAX), uint64_t(INT64_MAX));
  auto negative = FileSizeFromInt64(-5);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().Message(), "размер файла не может быть отрицательным: -5");
}

}  // namespace
}  // namespace tarvik::diskchecker
