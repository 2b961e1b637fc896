#pragma once
// The query console: a text is expanded as stored texts are (the database's pre-processing with
// the system values, then the text's own parameters written in as literals) and run in a
// transaction that is always rolled back.

#include <array>
#include <string>
#include <string_view>

#include "internal/server/dbpg/conn.h"
#include "pkg/global/error.h"

namespace tarvik::api::adm {

// The system values of the expansion by position (from 1) in the pre-processing's row of 17;
// the others are always null.
inline constexpr std::array<std::string_view, 6> kSystemValueNames{"id_obj", "id_prmt", "id_obj_rlt_cnt",
                                                                   "id_col", "id_grown", "userid"};
inline constexpr std::array<int, 6> kSystemValuePositions{1, 2, 7, 8, 9, 10};
inline constexpr int kSystemValueCount = 17;

// The expanded text of bodypart (of body when empty), with the "@set" lines of body. Runs the
// pre-processing on conn as one statement of its own.
global::Expected<std::string> GetProcessedQuery(dbpg::Conn& conn, std::string_view body, std::string_view bodypart);

// A name written as a double-quoted identifier, inner double quotes doubled.
std::string QuoteIdent(std::string_view name);

}  // namespace tarvik::api::adm
