// Filling a counterparty through the document save of its fixed parameter, against a scripted
// lookup service on 127.0.0.1: the search values, the cache, the values saved and the dialog.

#include <gtest/gtest.h>

#include "internal/server/services/ext/counterparty_fields.h"
#include "pkg/global/base64.h"
#include "tests/internal/server/api/v2/workspace_kit.h"
#include "tests/support/fake_http.h"

namespace tarvik::testing {
namespace {

constexpr const char* kDoc = "5a0e0000-0000-4000-8000-00000000d109";
// This name and the next are the keys under which the test database scripts its answers: first the
// search values, then the service settings.
constexpr const char* kSearchSql = "Контрагент nvl(ИНН,ОГРН,ОГРНИП)";
constexpr const char* kSettingsSql = "ВИР для заполнения контрагента";
// The service id decides how an answer is read; under another id the same answer counts as nothing
// found.
constexpr const char* kDaData = "48101e34-4f26-4d6a-87fb-f0a1caf01cf7";

// Every suggestion carries company fields and personal ones alike, so the saved values show which
// of them the type selects. The extra "unread" object has to be ignored.
std::string Suggestion(const std::string& type, const std::string& inn, const std::string& ogrn) {
  return R"({"value":"v","unrestricted_value":"u","data":{"type":")" + type + R"(","inn":")" + inn + R"(","kpp":"770101001",)"
         R"("ogrn":")" + ogrn + R"(","okpo":"okpo","okved":"62.01","name":{"short_with_opf":"ООО Ромашка","full_with_opf":"Общество Ромашка"},)"
         R"("address":{"unrestricted_value":"Москва"},"management":{"name":"Иванов И.И.","post":"Директор"},)"
         R"("fio":{"surname":"Петров","name":"Пётр","patronymic":"Петрович"},"unread":{"x":1}}})";
}
// An empty list still gives a valid answer with no suggestions.
std::string Hits(const std::vector<std::string>& s) {
  std::string out = R"({"suggestions":[)";
  for (size_t i = 0; i < s.size(); ++i) out += (i ? "," : "") + s[i];
  return out + "]}";
}

// Fill posts a parameter save, which reads the search values and the settings, asks lookup_ or the
// cache, and then saves, offers a choice or reports an error. Each test scripts those inputs and
// checks which of the outcomes followed.
class CounterpartyFill : public WorkspaceTest {
protected:
  // Proxy variables of the environment are cleared so that requests reach the local service
  // directly, and ext_services, which holds cached answers, starts empty.
  void SetUp() override {
    ClearProxyEnvironment();
    OpenWorkspace("counterparty_fill", 2);  // the save's two held connections are all there is
    db_->Exec("delete from ext_services");
    Settings(kDaData);
    Search(R"({"inn_or_ogrn":"7701234567","inn":"7701234567","ogrn":null,"work_name":null})");
  }
  // The proxy text is pasted in right after the token, inside the same JSON object, so it has to
  // begin with a comma.
  void Settings(const std::string& service, const std::string& proxy = "") {
    db_->ScriptResult(kSettingsSql, R"([{"id_service":")" + service + R"(","id_type":1,"Время жизни кэша":1,"url":")" +
                                        lookup_.Base() + R"(/suggest","Токен":"T")" + proxy + "}]");
  }
  void Search(const std::string& values) { db_->ScriptResult(kSearchSql, values); }
  // The save always targets parameter 20000090 of the same document; what differs between tests is
  // only the scripted data.
  Reply Fill() {
    return As("POST", "/api/v2/documents/x/params/1/save-param",
              std::string(R"({"id_obj":")") + kDoc + R"(","id_param":"20000090","value":"go"})");
  }
  // The parameters pparam.save_params got last, by parameter id.
  std::map<std::string, std::string> Saved() {
    std::map<std::string, std::string> out;
    auto calls = db_->Calls("pparam.save_params");
    // Without any save the map is empty, so a test comparing it with expected values fails instead
    // of reading a missing call.
    if (calls.empty()) return out;
    auto v = boost::json::parse(calls.back());
    for (const auto& p : v.at("params").as_array())
      out[std::string(p.at("id_param").as_string())] = std::string(p.at("value").as_string());
    return out;
  }

  ScriptedService lookup_;
};

// Bad search values have to be refused before anything is requested or saved.
TEST_F(CounterpartyFill, SearchValuesThatCannotBeLookedUp) {
  const std::string noText = "Ошибка. Заполните вначале ИНН или ОГРН/ОРГНИП для поиска по базам ЕГРЮЛ и ЕГРИП";
  const std::string length = "Ошибка. Корректная длина ИНН или ОГРН/ОРГНИП для поиска должна быть 10,12,13 или 15 знаков.";
  struct Case {
    std::string values, msg;
  };
  // A missing, empty, null or numeric inn_or_ogrn counts as no text. The other cases fail on
  // length: an inn of 11 digits is refused even though inn_or_ogrn and ogrn both have 13, and the
  // last two have an ogrn of 12 and an ogrnip of 14 digits.
  const Case cases[] = {
      {"{}", noText},
      {R"({"inn_or_ogrn":""})", noText},
      {R"({"inn_or_ogrn":null})", noText},
      {R"({"inn_or_ogrn":7701234567})", noText},
      {R"({"inn_or_ogrn":"1027700132195","inn":"77012345678","ogrn":"1027700132195"})", length},
      {R"({"inn_or_ogrn":"x","ogrn":"102770013219"})", length},
      {R"({"inn_or_ogrn":"x","ogrnip":"30450011600015"})", length},
  };
  for (const auto& c : cases) {
    Search(c.values);
    auto r = Fill();
    EXPECT_EQ(r.Code(), 4000) << c.values;
    EXPECT_EQ(r.Msg(), c.msg) << c.values;
  }
  EXPECT_TRUE(lookup_.Requests().empty());
  // A failing search query has its own message, and the database's text does not reach the user.
  db_->ScriptRaise(kSearchSql, "сбой", "42000");
  EXPECT_EQ(Fill().Msg(), "Ошибка при определении ИНН или ОГРН");
  EXPECT_TRUE(db_->Calls("doc SaveParametr").empty());
}

// A single hit is saved at once, and its type decides which parameters are filled, blanked or left
// alone.
TEST_F(CounterpartyFill, OneHitIsSavedWithTheMappedValues) {
  struct Case {
    const char* name;
    std::string type, values;
    std::map<std::string, std::string> saved;
  };
  const std::map<std::string, std::string> common = {
      {"20000098", "ООО Ромашка"}, {"20000099", "Общество Ромашка"}, {"12000340", "7701234567"}, {"176190", "62.01"},
      {"176191", "okpo"},         {"1000438", "Москва"},            {"1000421", "Иванов И.И."}, {"1000422", "Директор"}};
  // The insert does not replace keys that are already there, so a value given by a case would win
  // over the common one.
  auto with = [&](std::map<std::string, std::string> more) {
    for (const auto& kv : common) more.insert(kv);
    return more;
  };
  // For LEGAL the registration number goes to 177534 and the personal fields are blanked; for
  // INDIVIDUAL it goes to 70000001168 and 176189 is blanked. An unknown type leaves all of these
  // out, so their old values are not overwritten. Parameter 20000013 is sent only while work_name
  // is missing or empty.
  const Case cases[] = {
      {"legal", "LEGAL", R"({"inn_or_ogrn":"7701234567","inn":"","ogrn":"1027700132195","ogrnip":""})",
       with({{"13037917", "Юридическое лицо"}, {"176318", ""}, {"176319", ""}, {"176322", ""}, {"177534", "1027700132195"},
             {"70000001168", ""}, {"176189", "770101001"}, {"20000013", "ООО Ромашка"}})},
      {"work name set", "LEGAL", R"({"inn_or_ogrn":"7701234567","work_name":"Своё"})",
       with({{"13037917", "Юридическое лицо"}, {"176318", ""}, {"176319", ""}, {"176322", ""}, {"177534", "1027700132195"},
             {"70000001168", ""}, {"176189", "770101001"}})},
      {"individual", "INDIVIDUAL", R"({"inn_or_ogrn":"7701234567","work_name":""})",
       with({{"13037917", "Индивидуальный предприниматель"}, {"176318", "Петров"}, {"176319", "Пётр"}, {"176322", "Петрович"},
             {"177534", ""}, {"70000001168", "1027700132195"}, {"176189", ""}, {"20000013", "ООО Ромашка"}})},
      {"other type", "FOREIGN", R"({"inn_or_ogrn":"7701234567"})", with({{"20000013", "ООО Ромашка"}})},
  };
  for (const auto& c : cases) {
    // All cases search for the same number, so without this delete the later ones would be
    // answered from the cache with the first case's type.
    db_->Exec("delete from ext_services");
    db_->ClearCalls();
    Search(c.values);
    lookup_.Set("/suggest", {200, Hits({Suggestion(c.type, "7701234567", "1027700132195")})});
    auto r = Fill();
    EXPECT_EQ(Json(r.body), std::string(R"({"code":0,"result":{")") + kDoc + R"(":{}}})") << c.name;
    // Comparing the whole map also catches parameters that should not have been sent.
    EXPECT_EQ(Saved(), c.saved) << c.name;
    auto call = boost::json::parse(db_->Calls("pparam.save_params").back());
    EXPECT_EQ(call.at("note"), "fill_egrul_egrip");
    EXPECT_EQ(call.at("id_obj"), kDoc);
    EXPECT_EQ(call.at("userId").as_string(), user_);
    EXPECT_TRUE(call.at("tables").is_null());
  }
  // The search value is sent as a JSON query, and the token from the settings follows the word
  // Token in the header.
  const auto seen = lookup_.Requests().back();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(boost::json::parse(seen.body), boost::json::parse(R"({"query":"7701234567"})"));
  EXPECT_EQ(seen.Header("Authorization"), "Token T");
  EXPECT_EQ(seen.Header("Content-Type"), "application/json");
  EXPECT_EQ(seen.Header("Accept"), "application/json");
  // A refusal of the save function is its error.
  db_->ScriptResult("pparam.save_params", R"({"error":"нельзя"})");
  EXPECT_EQ(Json(Fill().body), R"({"code":4000,"msg":"нельзя"})");
}

// With more than one hit nothing is saved; the reply carries a dialog with one item per hit.
TEST_F(CounterpartyFill, SeveralHitsAreOfferedAsAChoice) {
  for (const std::string workName : {"null", R"("Своё")"}) {
    db_->Exec("delete from ext_services");
    Search(R"({"inn_or_ogrn":"7701234567","work_name":)" + workName + "}");
    lookup_.Set("/suggest", {200, Hits({Suggestion("LEGAL", "7701234567", "1"), Suggestion("FOREIGN", "7709999999", "2")})});
    auto r = Fill();
    ASSERT_EQ(r.Code(), 0) << Json(r.body);
    const auto& result = r.body.at("result").as_object();
    EXPECT_TRUE(result.at("reload").is_null());
    EXPECT_TRUE(result.at("params").is_null());
    EXPECT_TRUE(result.at("tables").is_null());
    const auto& fields = result.at("dlg").at("fields").as_array();
    const bool named = workName != "null";
    // A work name that is already set removes the field 20000013 from the dialog, leaving 15
    // fields instead of 16.
    ASSERT_EQ(fields.size(), named ? 15u : 16u);
    EXPECT_EQ(Json(fields[0]), R"({"key":"INN","label":"ИНН","idprmt":"12000340","visible":true})");
    std::vector<std::string> keys;
    // The expected keys follow the order of kntFields, and the loop below also checks that the
    // transliterated names contain no blanks.
    for (const auto& f : services::ext::kntFields())
      if (!named || f.id != "20000013") keys.push_back(services::ext::TranslitName(f));
    for (size_t i = 0; i < fields.size(); ++i) {
      EXPECT_EQ(std::string(fields[i].at("key").as_string()), keys[i]);
      EXPECT_EQ(std::string(fields[i].at("key").as_string()).find(' '), std::string::npos);
    }
    EXPECT_EQ(fields[4].at("visible"), false);  // the work name, else the surname: hidden both
    const auto& items = result.at("dlg").at("items").as_array();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].at("INN"), "7701234567");
    EXPECT_EQ(items[1].at("INN"), "7709999999");
    EXPECT_EQ(items[1].at(services::ext::TranslitName(services::ext::kntFields()[11])), "");  // no OGRN for that type
    // Every item has exactly one entry per field, so a value that does not apply to the type is an
    // empty string and not a missing key.
    EXPECT_EQ(items[0].as_object().size(), fields.size());
  }
  EXPECT_TRUE(db_->Calls("pparam.save_params").empty());
}

// The steps build on each other: each one leaves a cache state that the next relies on, unless it
// deletes the rows first.
TEST_F(CounterpartyFill, TheCacheAndTheServicesFailures) {
  const std::string notFound = "Не найдена информация о контрагенте по указанным ИНН или ОГРН/ОГРНИП";
  lookup_.Set("/suggest", {200, Hits({Suggestion("LEGAL", "7701234567", "1")})});
  EXPECT_EQ(Fill().Code(), 0);
  EXPECT_EQ(Fill().Code(), 0);
  // Two fills but one request: the second was answered from the cache, which is keyed by the query
  // and the service type.
  EXPECT_EQ(lookup_.Requests().size(), 1u);
  EXPECT_EQ(db_->Scalar("select count(*) from ext_services where query = '7701234567' and id_type = 1"), "1");
  // A stale answer is fetched again and replaces the cached one in its row.
  db_->Exec("update ext_services set created = current_timestamp - interval '2 days'");
  lookup_.Set("/suggest", {200, R"({"suggestions":[]})"});
  auto r = Fill();
  EXPECT_EQ(r.Code(), 2000);
  EXPECT_EQ(lookup_.Requests().size(), 2u);
  // A count of 1 together with the new text shows that the row was updated and no second one
  // added. An empty list is cached as well.
  EXPECT_EQ(db_->Scalar("select count(*) || ' ' || min(value) from ext_services"), R"(1 {"suggestions":[]})");

  // Another service record: asked and cached, but its answer is not understood.
  db_->Exec("delete from ext_services");
  Settings("00000000-0000-4000-8000-000000000001");
  lookup_.Set("/suggest", {200, Hits({Suggestion("LEGAL", "7701234567", "1")})});
  r = Fill();
  EXPECT_EQ(Json(r.body), R"({"code":2000,"msg":")" + notFound + R"(","result":{"reload":null,"params":null,"tables":null}})");
  // The answer is stored before it is interpreted, so it is in the cache even though it led to
  // "not found".
  EXPECT_EQ(db_->Scalar("select count(*) from ext_services"), "1");

  // A failing service: the lookup's error, nothing cached.
  db_->Exec("delete from ext_services");
  Settings(kDaData);
  lookup_.Set("/suggest", {500, R"({"message":"down"})"});
  r = Fill();
  EXPECT_EQ(r.Code(), 4000);
  EXPECT_EQ(r.Msg(), "Ошибка при получении информации о контрагенте по ИНН или ОГРН из заданного в настройках сервиса");
  // Because the failure left no row, the next step reaches the service again without clearing the
  // cache.
  EXPECT_EQ(db_->Scalar("select count(*) from ext_services"), "0");
  // An answer that is no suggestions list.
  lookup_.Set("/suggest", {200, R"({"suggestions":"x"})"});
  // The reply is 200, so this is reported as a processing error and not as a failed request.
  EXPECT_EQ(Fill().Msg(), "Ошибка при обработке данных, полученных из сервиса");
  // No service configured.
  db_->ScriptResult(kSettingsSql, "[]");
  EXPECT_EQ(Fill().Msg(), notFound);
}

// The proxy answers by itself with one hit, so the fill can succeed without the lookup service
// ever being contacted.
TEST_F(CounterpartyFill, ThroughTheConfiguredProxyWithItsLogin) {
  FakeProxy proxy(Hits({Suggestion("LEGAL", "7701234567", "1")}));
  Settings(kDaData, R"(,"Тип прокси":"http","Адрес прокси":"127.0.0.1","Порт прокси":")" + std::to_string(proxy.Port()) +
                        R"(","Логин прокси":"прокси","Пароль прокси":"пароль")");
  auto r = Fill();
  EXPECT_EQ(r.Code(), 0) << Json(r.body);
  ASSERT_EQ(proxy.Requests().size(), 1u);
  // A plain HTTP proxy needs the full address in the request line, not just the path, to know
  // where to forward the request.
  EXPECT_EQ(proxy.Requests()[0].requestLine, "POST " + lookup_.Base() + "/suggest HTTP/1.1");
  // The login and password are not ASCII; their UTF-8 bytes are joined by a colon and then
  // encoded.
  EXPECT_EQ(proxy.Requests()[0].proxyAuthorization, "Basic " + global::Base64Encode("прокси:пароль"));
  // No direct request was made, so the proxy was not bypassed or merely tried first.
  EXPECT_TRUE(lookup_.Requests().empty());
  EXPECT_EQ(Saved().at("12000340"), "7701234567");
}

}  // namespace
}  // namespace tarvik::testing
