// The agent status and settings of an exchange object, saved through the document save of both
// route tables: the answer, and what a connected agent receives.
#include <gmock/gmock.h>

#include "tests/internal/server/api/v2/workspace_kit.h"
#include "tests/internal/server/ext1c/agent_kit.h"

namespace tarvik::testing {
namespace {

constexpr const char* kDoc = "5a0e0000-0000-4000-8000-00000000e001";

class AgentSettings : public WorkspaceTest {
protected:
  void SetUp() override {
    OpenWorkspace("ext1c_settings");
    db_->Exec("insert into object (id_obj, id_cls, act) values ($1, 501, 1)", {kDoc});
    db_->Exec("insert into op_vl (id_obj, id_prmt, vl) values ($1, 20003497, 'key-a'), ($1, 20004066, 'http://1c.local/base'),"
              " ($1, 20004079, 'Администратор'), ($1, 20004080, 'p''w')",
              {kDoc});
    agents_ = std::make_unique<AgentKit>(kit_->Program());
  }
  void TearDown() override { agents_.reset(); }
  Reply Save(const std::string& param, const std::string& base = "/api/v2") {
    return As("POST", base + "/documents/" + kDoc + "/params/" + param + "/save-param",
              std::string(R"({"id_obj":")") + kDoc + R"(","id_param":")" + param + R"(","value":"x"})");
  }
  static std::string Status(const std::string& value) {
    return std::string(R"({"code":0,"result":{")") + kDoc + R"(":{"params":{"20004538":{"value":")" + value + R"("}}}}})";
  }

  // The program's configuration is the suite's own (ConfigureMainDatabase).
  void SwitchOffAppWebsocket(bool off) {
    const_cast<settings::Config&>(kit_->Program().Config()).Opts().DisabledAppWebsocket = off;
  }

  std::unique_ptr<AgentKit> agents_;
};

TEST_F(AgentSettings, TheStatusTellsWhetherTheAgentIsConnected) {
  for (const auto& base : kBothVersions) {
    EXPECT_EQ(Json(Save("20004535", base).body), Status("Отключен")) << base;
  }
  auto a = agents_->Agent("key-a");
  for (const auto& base : kBothVersions) {
    EXPECT_EQ(Json(Save("20004535", base).body), Status("Подключен")) << base;
  }
  EXPECT_TRUE(db_->Calls("doc SaveParametr").empty());

  // An object without an agent key: the query failure.
  db_->Exec("delete from op_vl where id_prmt = 20003497");
  EXPECT_EQ(Save("20004535").Code(), 4002);

  // The switch is read at each call.
  SwitchOffAppWebsocket(true);
  EXPECT_EQ(Json(Save("20004535").body), Status("Вебсокет для агента запрещён в настройках сервера"));
  EXPECT_EQ(Json(Save("20010841").body), Status("Вебсокет для агента запрещён в настройках сервера"));
  SwitchOffAppWebsocket(false);
}

TEST_F(AgentSettings, TheSettingsGoToTheConnectedAgent) {
  // Not connected: "Отключен", and the settings are not read (one missing changes nothing).
  db_->Exec("delete from op_vl where id_prmt = 20004080");
  EXPECT_EQ(Json(Save("20010841").body), Status("Отключен"));

  auto a = agents_->Agent("key-a");
  // Connected, a setting missing: the query failure, nothing sent.
  EXPECT_EQ(Save("20010841").Code(), 4002);
  EXPECT_EQ(AgentKit::Next(*a, std::chrono::milliseconds(200)), "<none>");

  db_->Exec("insert into op_vl (id_obj, id_prmt, vl) values ($1, 20004080, 'p''w')", {kDoc});
  EXPECT_EQ(Json(Save("20010841", "/api/v3").body), Status("Подключен"));
  EXPECT_EQ(AgentKit::Next(*a), R"({"cmd":"set_settings","data":{"target":{"url":"http://1c.local/base",)"
                                R"("username":"Администратор","password":"p'w"}}})");
}

}  // namespace
}  // namespace tarvik::testing
