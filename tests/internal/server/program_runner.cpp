// Runs the command run as the entry point will: a configuration from the arguments, the
// program, then RunCommand until a signal. Used by the program tests to test start and stop.
// Arguments: data-dir geo-path address stop-delay-ms [drain-limit-ms smtp-port]; with an SMTP
// port, one mail is queued to 127.0.0.1 at that port once the program serves.

#include <spdlog/spdlog.h>

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "internal/server/postman/pool.h"
#include "internal/server/program.h"

int main(int argc, char** argv) {
  using namespace tarvik;
  if (argc < 5) return 2;
  spdlog::set_pattern("%Y-%m-%d %H:%M:%S %l %v");
  auto config = std::make_shared<settings::Config>("tarvik-server", "/tmp", argv[1], "");
  config->Opts().Paths.GeoDB = argv[2];
  config->Opts().HTTP.Address = argv[3];
  settings::Database main_db;
  main_db.Id = "main";
  settings::Database old_db;
  old_db.Id = "old";
  old_db.Disabled = true;
  config->Opts().Databases = {main_db, old_db};
  server::ProgramDeps deps;
  deps.open_pool = [](const settings::Database&) { return global::Status::Ok(); };
  auto program = server::Program::NewProgram(config, spdlog::default_logger(), std::move(deps));
  if (!program) {
    spdlog::critical("Возникла ошибка при запуске программы: {}", program.error().Message());
    return 1;
  }
  (*program)->stop_delay = std::chrono::milliseconds(std::atoi(argv[4]));
  if (argc >= 7) {
    (*program)->drain_limit = std::chrono::milliseconds(std::atoi(argv[5]));
    std::thread([p = program->get(), port = std::atoi(argv[6])] {
      // The signals are the command's to wait for, as on every other thread.
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGINT);
      sigaddset(&set, SIGTERM);
      pthread_sigmask(SIG_BLOCK, &set, nullptr);
      p->WaitUntilServing();
      postman::SMTPSettings smtp;
      smtp.ServerAddress = "127.0.0.1";
      smtp.ServerPort = port;
      smtp.AuthMethod = "no";
      postman::MailData mail;
      mail.Id = "stuck-mail";
      mail.Msg.From = "robot@example.test";
      mail.Msg.To = std::vector<std::string>{"user@example.test"};
      mail.Msg.Subject = "s";
      if (p->MailPool() && p->MailPool()->Submit(postman::MailTask(*p, "main", smtp, mail)))
        spdlog::info("mail queued");
    }).detach();
  }
  return server::RunCommand(**program, {"/tmp", argv[1], "/tmp/server.json"});
}
