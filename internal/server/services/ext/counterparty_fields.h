#pragma once
// The counterparty records of the fill from the registry lookup service: the fixed field list,
// the objects made from the DaData suggestions answer and the choice dialog's records.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "pkg/global/error.h"

namespace tarvik::services::ext {

// The lookup service record whose answers are DaData suggestions.
inline constexpr std::string_view kDaDataServiceId = "48101e34-4f26-4d6a-87fb-f0a1caf01cf7";
// The work name: never overwritten when the document has one.
inline constexpr std::string_view kWorkNameParam = "20000013";

// One entry of the field list.
struct FieldIdAndName {
  std::string_view id;
  std::string_view name;
  bool visible;
};

// The 16 counterparty fields, in the dialog's order.
const std::vector<FieldIdAndName>& kntFields();

// The dialog key of a field: its name transliterated, without blanks.
std::string TranslitName(const FieldIdAndName& field);

struct ParVal {
  std::string id_prmt;
  std::string id_prmt_table;  // the table parameter of the value, empty for a header value
  std::string val;
};

struct Object {
  std::string id_cls;
  std::map<std::string, ParVal> parVals;  // by parameter id
};

// The members of a DaData suggestions answer that the fill reads.
struct DaDataAnswer {
  struct Suggestion {
    std::string value, unrestricted_value;
    std::string type, inn, kpp, ogrn, okpo, okved;
    std::string shortWithOpf, fullWithOpf, address, managementName, managementPost;
    std::string surname, name, patronymic;
  };
  std::vector<Suggestion> suggestions;
};

// The answer body decoded; a body that is no JSON object, or a member of the wrong kind, is the
// error. Missing members are empty.
global::Expected<DaDataAnswer> DecodeDaDataAnswer(std::string_view body);

// Each suggestion as one counterparty object (class "36").
global::Expected<std::vector<Object>> convert2KntParVals4DaData(std::string_view body);

// The field of the dialog.
struct Field {
  std::string key;
  std::string label;
  std::optional<std::string> idprmt;
  std::optional<bool> sortable;
  std::optional<std::string> type;
  bool visible = false;
};

struct Dlg {
  std::vector<Field> fields;
  std::vector<std::map<std::string, std::string>> items;
};

// {"reload", "params", "tables"} (null here) and the dialog when there is one.
struct AnswerSaveParam {
  std::optional<Dlg> dlg;
};

boost::json::object ToJson(const AnswerSaveParam& answer);

// The choice dialog of several objects; the work name column is left out when the document
// has a work name.
Dlg ChoiceDialog(const std::vector<Object>& objects, bool hasWorkName);

}  // namespace tarvik::services::ext
