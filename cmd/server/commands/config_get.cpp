/*
 * Prints the whole configuration when no path is given, otherwise the one option found under the
 * lowercased path, in a form chosen by its kind.
 */
#include "cmd/server/commands/commands.h"
#include "pkg/gofmt/gofmt.h"
#include "pkg/settings/text.h"
#include "pkg/settings/tree.h"

namespace tarvik::commands {

global::Status ConfigGetCmd::Run(Env& env) const {
  auto& config = env.config;
  if (Path.empty()) {
    env.logger.Info("Используется конфигурационный файл " + gofmt::Quote(config.ConfigPath()));
    config.Print(env.out);
    return {};
  }
  const std::string path = settings::Lower(Path);
  // Without a dot rfind gives npos, and npos + 1 wraps to 0, so the whole path is the last part.
  const std::string last = path.substr(path.rfind('.') + 1);
  // Secrets print nothing yet succeed. The test precedes the lookup, so even an unknown path with
  // such an ending gives no error.
  if (last == "password" || last == "secret" || last == "token") return {};
  auto option = config.GetOption(path);
  if (!option) return option.error();
  const settings::FieldRef& ref = *option;
  switch (ref.kind) {
    case settings::Kind::RecordList:
      for (size_t i = 0, n = ref.desc->list.size(ref.value); i < n; ++i) {
        void* entry = ref.desc->list.at(ref.value, i);
        for (const auto& f : ref.record->fields) {
          // A list shows only the id of each record, such as "main {...}".
          if (settings::EqualFold(f.name, "id")) env.out << *static_cast<std::string*>(f.member(entry)) << " {...}\n";
        }
      }
      return {};
    case settings::Kind::TextList: return {};
    case settings::Kind::Record: settings::Config::PrintStruct(ref, env.out); return {};
    default: env.out << settings::ScalarText(ref) << "\n"; return {};
  }
}

}  // namespace tarvik::commands
