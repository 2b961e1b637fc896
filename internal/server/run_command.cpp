// The command run: the program in the foreground as a system service (systemd starts it as a
// simple service and stops it with SIGTERM; an interactive run ends with SIGINT).

#include <pthread.h>
#include <signal.h>

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/server/program.h"

namespace tarvik::server {
namespace {

std::string LevelName(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace: return "trace";
    case spdlog::level::debug: return "debug";
    case spdlog::level::info: return "info";
    case spdlog::level::warn: return "warning";
    case spdlog::level::err: return "error";
    case spdlog::level::critical: return "fatal";
    default: return "panic";
  }
}

}  // namespace

int RunCommand(Program& program, const RunPaths& paths) {
  auto log = program.Logger();
  // Signals are taken by one watcher thread; every thread started from here on inherits the mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  log->info("Путь к рабочей директории: {:?}", paths.working_dir);
  log->info("Путь к директории с данными: {:?}", paths.data_dir);
  log->info("Конфигурационный файл: {:?}", paths.config_file);
  log->info("Уровень логирования: {}", LevelName(log->level()));

  auto geo = geo::GeoDB::Open(program.Config().Opts().Paths.GeoDB);
  if (!geo) {
    log->critical(geo.error().Message());
    log->flush();
    return 1;
  }
  program.SetGeoDB(std::move(*geo));

  // The watcher outlives this function (it is blocked in sigwait); it touches the program only
  // while the command still runs.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool signalled = false;
    Program* program = nullptr;
  };
  auto shared = std::make_shared<Shared>();
  shared->program = &program;
  // Both signals cancel Run, so the submit and mail pools drain before the process ends.
  std::thread([shared, log, set] {
    while (true) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      std::lock_guard lock(shared->mu);
      if (!shared->program) continue;
      log->info(sig == SIGINT ? "Interrupt received..." : "Terminate received...");
      shared->program->Cancel();
      shared->signalled = true;
      shared->cv.notify_all();
    }
  }).detach();

  program.Start();
  {
    std::unique_lock lock(shared->mu);
    shared->cv.wait(lock, [&] { return shared->signalled; });
  }
  program.Stop();
  {
    std::lock_guard lock(shared->mu);
    shared->program = nullptr;
  }
  log->flush();
  return 0;
}

}  // namespace tarvik::server
