// What the database says beside a result reaches the main log, with the database's id, at
// warning level.

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "internal/server/dbpg/dbpg.h"
#include "tests/internal/server/dbpg/pg_env.h"

namespace tarvik::dbpg {
namespace {

// Stands in for the process-wide default logger while it lives and keeps what is logged in memory.
// The destructor's body puts the old logger back before out_ is destroyed, so the default logger
// is not left with a sink on a dead stream.
class MainLog {
public:
  MainLog() : before_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    auto logger = std::make_shared<spdlog::logger>("main", sink);
    // Level and message only: with no time in the line, whole lines can be compared exactly.
    logger->set_pattern("%l|%v");
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~MainLog() { spdlog::set_default_logger(before_); }
  std::string Text() const { return out_.str(); }

private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> before_;
};

TEST(NoticesPg, WarningsAndNoticesGoToTheMainLog) {
  MainLog log;
  Conn c = test::Open();
  struct Case {
    const char* sql;
    const char* line;
  };
  const Case cases[] = {
      {"commit", "warning|database \"main\": WARNING:  there is no transaction in progress\n"},
      {"do $$ begin raise warning 'осторожно: %', 1; end $$", "warning|database \"main\": WARNING:  осторожно: 1\n"},
      {"do $$ begin raise notice 'к сведению'; end $$", "warning|database \"main\": NOTICE:  к сведению\n"},
  };
  for (const auto& k : cases) {
    // Only the text added after this point is compared, so lines left by opening the connection or
    // by an earlier case do not count.
    const size_t before = log.Text().size();
    c.Add(k.sql);
    ASSERT_TRUE(c.Exec(QueryType::Update)) << k.sql << " " << c.Err->Message();
    EXPECT_EQ(log.Text().substr(before), k.line) << k.sql;
  }
}

}  // namespace
}  // namespace tarvik::dbpg
