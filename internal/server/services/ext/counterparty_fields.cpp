/*
 * Turns a DaData suggestion answer into counterparty parameters and a dialogue for choosing among
 * them. The body is decoded into suggestions, each suggestion becomes an Object with its values
 * keyed by parameter id, ChoiceDialog lays the objects out as rows, and ToJson writes the result.
 * The list of kntFields ties the steps together: its ids find the values, and its order is the
 * order of the columns.
 */
#include "internal/server/services/ext/counterparty_fields.h"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "gopkg/translit/translit.h"
#include "pkg/global/json.h"

namespace tarvik::services::ext {
namespace {

using boost::json::object;

// The member at the path of texts; a missing member or null leaves out empty, another kind is
// the error.
global::Status ReadPath(const object& root, std::initializer_list<std::string_view> path, std::string& out) {
  const object* at = &root;
  auto it = path.begin();
  // Every name but the last is walked as an object and the last is read as text: for data, name,
  // short_with_opf two objects are entered. The path must hold at least one name, or std::next
  // would step past its end.
  for (; std::next(it) != path.end(); ++it) {
    const auto* v = at->if_contains(*it);
    // A missing object on the way is no error, so a suggestion without "fio" still decodes and its
    // name parts stay empty.
    if (!v || v->is_null()) return {};
    if (!v->is_object()) return global::Error("\"" + std::string(*it) + "\" is not an object");
    at = &v->get_object();
  }
  return global::ReadJsonText(*at, *it, out);
}

}  // namespace

// The list is built on the first call and never changed, so references and pointers to its entries
// stay valid. A field's position here sets its column in the dialogue.
const std::vector<FieldIdAndName>& kntFields() {
  static const std::vector<FieldIdAndName> fields = {
      {"12000340", "ИНН", true},
      {"176189", "КПП", true},
      {"20000099", "Полное наименование", true},
      {"20000098", "Сокращённое наименование", true},
      {"20000013", "Рабочее наименование", false},
      {"176318", "Фамилия", false},
      {"176319", "Имя", false},
      {"176322", "Отчество", false},
      {"1000438", "Адрес", true},
      {"176191", "ОКПО", false},
      {"176190", "ОКВЭД", false},
      {"177534", "ОГРН", true},
      {"70000001168", "ОГРНИП", true},
      {"1000421", "ФИО руководителя", true},
      {"1000422", "Должность", true},
      {"13037917", "Вид", false},
  };
  return fields;
}

// The result is the key of the field in each dialogue row, so two field names must not come out
// alike, or one value would replace the other.
std::string TranslitName(const FieldIdAndName& field) {
  std::string out = translit::RussianMap().Translate(field.name);
  std::erase(out, ' ');
  return out;
}

global::Expected<DaDataAnswer> DecodeDaDataAnswer(std::string_view body) {
  auto v = global::ParseJson(body);
  if (!v) return v.error();
  if (!v->is_object()) return global::Error("the answer is not a JSON object");
  DaDataAnswer out;
  const auto* list = v->get_object().if_contains("suggestions");
  // No list means no suggestions, which is an empty answer and not an error; a list of the wrong
  // kind is refused.
  if (!list || list->is_null()) return out;
  if (!list->is_array()) return global::Error("\"suggestions\" is not a list");
  for (const auto& item : list->get_array()) {
    if (!item.is_object()) return global::Error("a suggestion is not an object");
    const object& s = item.get_object();
    DaDataAnswer::Suggestion x;
    // All the paths are read before the loop looks at the first status, and the error returned is
    // the first in the order written. One member of the wrong kind fails the whole answer, not
    // just its suggestion.
    for (auto st : {ReadPath(s, {"value"}, x.value), ReadPath(s, {"unrestricted_value"}, x.unrestricted_value),
                    ReadPath(s, {"data", "type"}, x.type), ReadPath(s, {"data", "inn"}, x.inn),
                    ReadPath(s, {"data", "kpp"}, x.kpp), ReadPath(s, {"data", "ogrn"}, x.ogrn),
                    ReadPath(s, {"data", "okpo"}, x.okpo), ReadPath(s, {"data", "okved"}, x.okved),
                    ReadPath(s, {"data", "name", "short_with_opf"}, x.shortWithOpf),
                    ReadPath(s, {"data", "name", "full_with_opf"}, x.fullWithOpf),
                    ReadPath(s, {"data", "address", "unrestricted_value"}, x.address),
                    ReadPath(s, {"data", "management", "name"}, x.managementName),
                    ReadPath(s, {"data", "management", "post"}, x.managementPost),
                    ReadPath(s, {"data", "fio", "surname"}, x.surname), ReadPath(s, {"data", "fio", "name"}, x.name),
                    ReadPath(s, {"data", "fio", "patronymic"}, x.patronymic)})
      if (!st) return st.error();
    out.suggestions.push_back(std::move(x));
  }
  return out;
}

// Gives one object for each suggestion, in the same order; a decoding error is passed on
// unchanged.
global::Expected<std::vector<Object>> convert2KntParVals4DaData(std::string_view body) {
  auto answer = DecodeDaDataAnswer(body);
  if (!answer) return answer.error();
  std::vector<Object> out;
  for (const auto& s : answer->suggestions) {
    Object o{"36", {}};
    // The id is both the key and a member of the value, and a second put for the same id replaces
    // the first. The table stays empty unless one is named.
    auto put = [&](std::string_view id, std::string value, std::string_view table = {}) {
      o.parVals[std::string(id)] = {std::string(id), std::string(table), std::move(value)};
    };
    put("20000098", s.shortWithOpf);
    put("20000099", s.fullWithOpf);
    put("12000340", s.inn);
    put("176190", s.okved);
    put("176191", s.okpo);
    put("1000438", s.address, "183021");
    put("1000421", s.managementName, "1000403");
    put("1000422", s.managementPost, "1000403");
    // The type decides where ogrn goes: to 177534 for LEGAL, to 70000001168 for INDIVIDUAL. The
    // fields of the other kind are put as empty texts, so they are present without a value. For
    // another type neither branch runs and these seven ids are missing from parVals.
    if (s.type == "LEGAL") {
      put("13037917", "Юридическое лицо");
      put("176318", "");
      put("176319", "");
      put("176322", "");
      put("177534", s.ogrn);
      put("70000001168", "");
      put("176189", s.kpp);
    } else if (s.type == "INDIVIDUAL") {
      put("13037917", "Индивидуальный предприниматель");
      put("176318", s.surname);
      put("176319", s.name);
      put("176322", s.patronymic);
      put("177534", "");
      put("70000001168", s.ogrn);
      put("176189", "");
    }
    // The work name is the short name.
    put(kWorkNameParam, s.shortWithOpf);
    out.push_back(std::move(o));
  }
  return out;
}

// With hasWorkName the work name is left out of both the columns and the rows. Without objects the
// dialogue still has its fields and an empty list of items.
Dlg ChoiceDialog(const std::vector<Object>& objects, bool hasWorkName) {
  Dlg d;
  std::vector<const FieldIdAndName*> shown;
  for (const auto& f : kntFields()) {
    if (hasWorkName && f.id == kWorkNameParam) continue;
    // shown and d.fields grow together, so the same index gives the parameter id in one and the
    // row key in the other. Skipping a field has to happen before both.
    shown.push_back(&f);
    d.fields.push_back({TranslitName(f), std::string(f.name), std::string(f.id), std::nullopt, std::nullopt, f.visible});
  }
  for (const auto& o : objects) {
    std::map<std::string, std::string> item;
    for (size_t i = 0; i < shown.size(); ++i) {
      // A parameter the object lacks becomes an empty text, so each row carries a key for each
      // column.
      const auto it = o.parVals.find(std::string(shown[i]->id));
      item[d.fields[i].key] = it == o.parVals.end() ? std::string() : it->second.val;
    }
    d.items.push_back(std::move(item));
  }
  return d;
}

// The members reload, params and tables are written as null, whereas dlg appears only when the
// answer has a dialogue.
boost::json::object ToJson(const AnswerSaveParam& answer) {
  object out{{"reload", nullptr}, {"params", nullptr}, {"tables", nullptr}};
  if (answer.dlg) {
    boost::json::array fields;
    for (const auto& f : answer.dlg->fields) {
      object field{{"key", f.key}, {"label", f.label}};
      // An optional member that is not set is left out of the field instead of being written as
      // null; visible is written either way.
      if (f.idprmt) field["idprmt"] = *f.idprmt;
      if (f.sortable) field["sortable"] = *f.sortable;
      if (f.type) field["type"] = *f.type;
      field["visible"] = f.visible;
      fields.push_back(std::move(field));
    }
    boost::json::array items;
    for (const auto& item : answer.dlg->items) {
      object o;
      for (const auto& [k, v] : item) o[k] = v;  // a map: its keys in order
      items.push_back(std::move(o));
    }
    out["dlg"] = object{{"fields", std::move(fields)}, {"items", std::move(items)}};
  }
  return out;
}

}  // namespace tarvik::services::ext
