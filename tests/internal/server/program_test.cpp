#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "internal/server/program.h"
#include "tests/pkg/httpserver/test_client.h"

extern char** environ;

namespace tarvik::server {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class TempDir {
public:
  TempDir() {
    char tmpl[] = "/tmp/tarvik-program-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

void MakeGeoFile(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "create table networks (ip integer, country_id integer, region_id integer, city_id integer);"
               "create table schema_migrations (version text); insert into schema_migrations values ('1');",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// A logger that keeps its lines for the test to read.
struct CapturedLog {
  std::ostringstream out;
  std::shared_ptr<spdlog::logger> logger;
  CapturedLog() {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    sink->set_pattern("%l %v");
    logger = std::make_shared<spdlog::logger>("test", sink);
    logger->set_level(spdlog::level::debug);
  }
  std::vector<std::string> Lines() {
    logger->flush();
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
};

std::shared_ptr<settings::Config> MakeConfig(const TempDir& dir) {
  auto config = std::make_shared<settings::Config>("tarvik-server", dir.path, dir.path, "");
  config->Opts().HTTP.Address = "127.0.0.1:0";
  return config;
}

settings::Database Db(std::string id, bool disabled = false, bool no_listens = false, bool no_scheduler = false) {
  settings::Database d;
  d.Id = std::move(id);
  d.Disabled = disabled;
  d.DisabledListens = no_listens;
  d.DisabledScheduler = no_scheduler;
  return d;
}

TEST(NewProgram, CreatesTheKeyPairOnceAndReusesIt) {
  TempDir dir;
  auto config = MakeConfig(dir);
  auto first = Program::NewProgram(config, nullptr, {});
  ASSERT_TRUE(first) << first.error().Message();
  const std::string priv = ReadAll(dir / "jwt-priv.pem");
  const std::string pub = ReadAll(dir / "jwt-pub.pem");
  EXPECT_EQ(priv.rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
  EXPECT_EQ(pub.rfind("-----BEGIN RSA PUBLIC KEY-----", 0), 0u);
  struct stat st {};
  ::stat((dir / "jwt-priv.pem").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ((*first)->PrivateKeyPem(), priv);

  auto second = Program::NewProgram(config, nullptr, {});
  ASSERT_TRUE(second);
  EXPECT_EQ(ReadAll(dir / "jwt-priv.pem"), priv);
  EXPECT_EQ((*second)->PublicKeyPem(), pub);
}

TEST(NewProgram, FailsWhenOnlyOneKeyFileExists) {
  TempDir dir;
  auto config = MakeConfig(dir);
  std::ofstream(dir / "jwt-pub.pem") << "public";
  auto p = Program::NewProgram(config, nullptr, {});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "open " + (dir / "jwt-priv.pem") + ": No such file or directory");
  EXPECT_FALSE(fs::exists(dir / "jwt-priv.pem"));  // nothing is made
}

TEST(Program, GetMaintStateReadsTheDatabaseFunction) {
  TempDir dir;
  std::vector<std::string> asked;
  std::optional<std::string> row;
  ProgramDeps deps;
  deps.query_text = [&](std::stop_token, std::string_view db, std::string_view sql)
      -> global::Expected<std::optional<std::string>> {
    asked.push_back(std::string(db) + ": " + std::string(sql));
    if (db == "down") return global::Error("connection refused");
    return row;
  };
  auto p = Program::NewProgram(MakeConfig(dir), nullptr, std::move(deps));
  ASSERT_TRUE(p);
  auto none = (*p)->GetMaintState({}, "main");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->running);
  row = R"({"msg":"Обновление","running":true,"should_start":"2026-01-01T00:00:00Z"})";
  auto running = (*p)->GetMaintState({}, "main");
  ASSERT_TRUE(running);
  EXPECT_TRUE(running->running);
  EXPECT_EQ(running->msg, "Обновление");
  EXPECT_EQ(running->should_start, "2026-01-01T00:00:00Z");
  row = "not json";
  EXPECT_FALSE((*p)->GetMaintState({}, "main"));
  EXPECT_FALSE((*p)->GetMaintState({}, "down"));
  EXPECT_EQ(asked.front(), "main: select public.maintenance_state()");
}

TEST(Program, RunStartsInOrderServesHealthAndDrainsOnCancel) {
  TempDir dir;
  auto config = MakeConfig(dir);
  config->Opts().Databases = {Db("main"), Db("old", true), Db("broken"), Db("quiet", false, true, true)};
  CapturedLog log;
  std::vector<std::string> events;
  std::mutex mu;
  auto record = [&](std::string e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
  };
  ProgramDeps deps;
  deps.open_pool = [&](const settings::Database& d) -> global::Status {
    record("pool " + d.Id);
    if (d.Id == "broken") return global::Error("failed to connect to broken");
    return global::Status::Ok();
  };
  deps.start_listeners = [&](std::stop_token, const std::string& id) {
    record("listeners " + id);
    return std::function<void()>([&, id] { record("join listeners " + id); });
  };
  deps.start_scheduler = [&](std::stop_token, const std::string& id) {
    record("scheduler " + id);
    return ProgramDeps::StopCron([&, id] {
      record("stop cron " + id);
      std::promise<void> ended;
      ended.set_value();
      return ended.get_future().share();
    });
  };
  auto p = Program::NewProgram(config, log.logger, std::move(deps));
  ASSERT_TRUE(p);
  Program& program = **p;
  std::thread run([&] { program.Run(); });
  program.WaitUntilServing();

  httpserver::testing::Connection c(program.HttpPort());
  ASSERT_TRUE(c.Send(httpserver::testing::Get("/health")));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);

  std::atomic<bool> mail_sent{false};
  ASSERT_TRUE(program.MailPool()->Submit([&] {
    std::this_thread::sleep_for(100ms);
    mail_sent = true;
  }));
  program.Cancel();
  run.join();
  EXPECT_TRUE(mail_sent);  // queued work is finished before Run returns

  EXPECT_EQ(events, (std::vector<std::string>{"pool main", "pool broken", "pool quiet", "listeners main",
                                              "scheduler main", "scheduler broken", "stop cron broken",
                                              "stop cron main", "join listeners main"}));
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "info Создание пула подключений к базе данных \"main\"",
                             "warning База данных \"old\" отключена в настройках",
                             "info Создание пула подключений к базе данных \"broken\"",
                             "error failed to connect to broken",
                             "info Создание пула подключений к базе данных \"quiet\"",
                             "warning Планировщик у базы данных \"quiet\" отключен в настройках",
                         }));
}

TEST(Program, RunWaitsForRunningJobsWithinTheDrainLimit) {
  TempDir dir;
  auto config = MakeConfig(dir);
  config->Opts().Databases = {Db("quick"), Db("stuck")};
  CapturedLog log;
  std::atomic<bool> quick_ended{false};
  std::promise<void> never;
  auto stuck = never.get_future().share();
  ProgramDeps deps;
  deps.start_scheduler = [&](std::stop_token, const std::string& id) -> ProgramDeps::StopCron {
    if (id == "stuck") return [stuck] { return stuck; };
    return [&] {
      return std::async(std::launch::async, [&] {
               std::this_thread::sleep_for(200ms);
               quick_ended = true;
             }).share();
    };
  };
  auto p = Program::NewProgram(config, log.logger, std::move(deps));
  ASSERT_TRUE(p);
  (*p)->drain_limit = 500ms;
  std::thread run([&] { (*p)->Run(); });
  (*p)->WaitUntilServing();
  (*p)->Cancel();
  run.join();
  EXPECT_TRUE(quick_ended);  // a running job is awaited
  EXPECT_EQ(log.Lines().back(), "warning scheduled jobs still running at the stop");  // a stuck one only so long
}

TEST(Program, AnOccupiedAddressEndsTheProgram) {
  TempDir dir;
  auto config = MakeConfig(dir);
  ProgramDeps deps;
  std::string fatal;
  deps.fatal = [&](const std::string& m) { fatal = m; };
  auto first = Program::NewProgram(config, nullptr, {});
  ASSERT_TRUE(first);
  std::thread run_first([&] { (*first)->Run(); });
  (*first)->WaitUntilServing();
  config->Opts().HTTP.Address = "127.0.0.1:" + std::to_string((*first)->HttpPort());
  auto second = Program::NewProgram(config, nullptr, std::move(deps));
  ASSERT_TRUE(second);
  (*second)->Run();
  EXPECT_EQ(fatal, "listen tcp " + config->Opts().HTTP.Address + ": bind: Address already in use");
  (*first)->Cancel();
  run_first.join();
}

// The command run in a process of its own: its output and exit status.
struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string text;

  Child(const std::vector<std::string>& args) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    out = fds[0];
  }
  ~Child() {
    if (out >= 0) ::close(out);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // Reads output until it contains the text or the time runs out.
  bool WaitFor(const std::string& needle, std::chrono::milliseconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (text.find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      char buf[4096];
      fd_set set;
      FD_ZERO(&set);
      FD_SET(out, &set);
      timeval tv{0, 50000};
      if (::select(out + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
      ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) return text.find(needle) != std::string::npos;
      text.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  int Wait() {
    WaitFor("\x01", 20s);  // drain the output until the pipe closes
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

size_t Pos(const std::string& text, const std::string& needle) {
  size_t p = text.find(needle);
  EXPECT_NE(p, std::string::npos) << needle << " in\n" << text;
  return p;
}

TEST(RunCommand, InterruptLogsThenStopsInOrderWithStatusZero) {
  TempDir dir;
  MakeGeoFile(dir / "geo.sqlite");
  Child child({TARVIK_PROGRAM_RUNNER, dir.path, dir / "geo.sqlite", "127.0.0.1:0", "300"});
  ASSERT_TRUE(child.WaitFor("Запуск")) << child.text;
  // The disabled database is the last entry: Run has gone through the pools.
  ASSERT_TRUE(child.WaitFor("База данных \"old\" отключена в настройках")) << child.text;
  ::kill(child.pid, SIGINT);
  ASSERT_TRUE(child.WaitFor("Interrupt received...")) << child.text;
  ::kill(child.pid, SIGINT);  // a second interrupt while stopping changes nothing
  EXPECT_EQ(child.Wait(), 0) << child.text;
  const std::string& t = child.text;
  size_t work = Pos(t, "Путь к рабочей директории: \"/tmp\"");
  size_t data = Pos(t, "Путь к директории с данными: \"" + dir.path + "\"");
  size_t conf = Pos(t, "Конфигурационный файл: \"/tmp/server.json\"");
  size_t level = Pos(t, "Уровень логирования: info");
  size_t start = Pos(t, "info Запуск");
  size_t pool = Pos(t, "База данных \"old\" отключена в настройках");
  size_t interrupt = Pos(t, "info Interrupt received...");
  size_t stop = Pos(t, "info Остановка");
  EXPECT_LT(work, data);
  EXPECT_LT(data, conf);
  EXPECT_LT(conf, level);
  EXPECT_LT(level, start);
  EXPECT_LT(start, pool);
  EXPECT_LT(pool, interrupt);
  EXPECT_LT(interrupt, stop);
}

TEST(RunCommand, TerminateAlsoDrainsAndStops) {
  TempDir dir;
  MakeGeoFile(dir / "geo.sqlite");
  Child child({TARVIK_PROGRAM_RUNNER, dir.path, dir / "geo.sqlite", "127.0.0.1:0", "100"});
  ASSERT_TRUE(child.WaitFor("Создание пула подключений")) << child.text;
  ::kill(child.pid, SIGTERM);
  EXPECT_EQ(child.Wait(), 0) << child.text;
  EXPECT_NE(child.text.find("Остановка"), std::string::npos) << child.text;
}

// A mail stuck at an SMTP server that accepts the connection and never greets: the stop is held
// no longer than the drain limit (and a little to cut the send off), not the minutes of the
// SMTP time-outs; the mail is recorded as failed.
TEST(RunCommand, AMailStuckAtASilentServerIsCutOffAtTheDrainLimit) {
  TempDir dir;
  MakeGeoFile(dir / "geo.sqlite");
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 8), 0);  // connections wait in the backlog: accepted, never answered
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  constexpr auto kDrain = 1000ms;
  Child child({TARVIK_PROGRAM_RUNNER, dir.path, dir / "geo.sqlite", "127.0.0.1:0", "100",
               std::to_string(kDrain.count()), std::to_string(ntohs(addr.sin_port))});
  ASSERT_TRUE(child.WaitFor("mail queued")) << child.text;
  ::kill(child.pid, SIGTERM);
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_TRUE(child.WaitFor("Остановка")) << child.text;
  // Ended within the stop delay, the drain limit and a second.
  const auto deadline = signalled + 100ms + kDrain + 1s;
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(child.pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    child.WaitFor("\x01", 20ms);  // reads what it writes meanwhile

  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
  ::close(silent);
  ASSERT_EQ(ended, child.pid) << "still running " << took.count() << " ms after the signal\n" << child.text;
  child.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.text;
  EXPECT_NE(child.text.find("mails still being sent at the stop are cancelled"), std::string::npos) << child.text;
  EXPECT_NE(child.text.find("greeting: context canceled"), std::string::npos) << child.text;
}

TEST(RunCommand, AMissingGeoFileEndsTheProgram) {
  TempDir dir;
  Child child({TARVIK_PROGRAM_RUNNER, dir.path, dir / "none.sqlite", "127.0.0.1:0", "100"});
  EXPECT_EQ(child.Wait(), 1);
  EXPECT_NE(child.text.find("critical database \"" + (dir / "none.sqlite") + "\" doesn't exist"), std::string::npos)
      << child.text;
  EXPECT_EQ(child.text.find("Запуск"), std::string::npos);
}

}  // namespace
}  // namespace tarvik::server
