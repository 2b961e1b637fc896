#pragma once
// The parameter type codes (id_dct_type of a parameter, Type of its configuration): one list for
// the whole system. Which client column type each gives is ConfigParam::GetType.

#include <cstdint>

namespace tarvik::common {

inline constexpr int64_t kTypeNone = 0;                  // no type
inline constexpr int64_t kTypeClass = 14962;             // class of the document (its name)
inline constexpr int64_t kTypeText = 14976;              // text
inline constexpr int64_t kTypeNumber = 14993;            // number
inline constexpr int64_t kTypeRowObject = 14994;         // the table's row object (links)
inline constexpr int64_t kTypeLink = 14997;              // link to a document
inline constexpr int64_t kTypePrintForm = 14999;         // print-form format (a report form)
inline constexpr int64_t kTypeDate = 16060;              // date
inline constexpr int64_t kTypeParamName = 25043;         // parameter name
inline constexpr int64_t kTypeTreeLink = 1300026;        // link from a hierarchical selection list
inline constexpr int64_t kTypeBool = 1500027;            // flag
inline constexpr int64_t kTypeObjects = 1500028;         // list of documents
inline constexpr int64_t kTypeFile = 1500029;            // a stored file's id
inline constexpr int64_t kTypeComposite = 1500030;       // composite value (pparam.composite)
inline constexpr int64_t kTypePassword = 1500031;        // password
inline constexpr int64_t kTypeRange = 1500032;           // range value (pparam.param_range)
inline constexpr int64_t kTypeQualifiedName = 1500033;   // owner's name, a point, the name
inline constexpr int64_t kTypeJsonText = 1500034;        // JSON text
inline constexpr int64_t kTypeColumnList = 1500035;      // column built from columnList
inline constexpr int64_t kTypeTableRows = 1500038;       // list of rows of the same table
inline constexpr int64_t kTypeDynamicColumns = 1500040;  // dynamic columns
inline constexpr int64_t kTypeTime = 1500041;            // time
inline constexpr int64_t kTypeParamList = 1500042;       // list of parameters
inline constexpr int64_t kTypeInterval = 1500043;        // interval
inline constexpr int64_t kTypeDateTime = 1500044;        // date and time
inline constexpr int64_t kTypeUrl = 1500046;             // URL
inline constexpr int64_t kTypePhoto = 1500049;           // photo
inline constexpr int64_t kTypeButton = 10000000110;      // button

}  // namespace tarvik::common
