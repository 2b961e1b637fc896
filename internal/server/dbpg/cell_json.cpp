/*
 * Appends one cell to a growing JSON text, choosing the form by the type the cell's variant holds.
 * Lists recurse through the same function, while values without a JSON form of their own go
 * through their plain text, quoted.
 */
#include "internal/server/dbpg/cell_json.h"

#include <charconv>
#include <cmath>

#include "internal/server/dbpg/render.h"
#include "pkg/global/base64.h"
#include "pkg/global/json.h"

namespace tarvik::dbpg {
namespace {

void AppendQuotedText(std::string& out, const Cell& cell) {
  std::string text;
  AppendCellText(text, cell);
  global::AppendJsonString(out, text);
}

}  // namespace

void AppendCellJson(std::string& out, const Cell& cell) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int64_t>) {
          // The longest int64_t, the minimum, takes 20 characters, so to_chars cannot run out of
          // room; it writes no terminator, so the end comes from ptr.
          char buf[24];
          out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          if (!std::isfinite(v)) {
            AppendQuotedText(out, cell);
            return;
          }
          double d = v;
          if constexpr (std::is_same_v<T, float>) {
            // The float's own shortest digits, not those of its widened double.
            std::string text;
            // For 0.1f plain widening would give 0.10000000149011612; going through the text "0.1"
            // makes d the double nearest 0.1, which prints as 0.1.
            AppendShortestFloat(text, v);
            std::from_chars(text.data(), text.data() + text.size(), d);
          }
          (void)global::AppendJsonDouble(out, d);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          global::AppendJsonString(out, global::Base64Encode(v.data));
        } else if constexpr (std::is_same_v<T, CellList>) {
          out.push_back('[');
          for (size_t i = 0; i < v.size(); ++i) {
            if (i) out.push_back(',');
            // Elements are cells too, so a NULL inside a list becomes null and an inner list a
            // nested array.
            AppendCellJson(out, v[i]);
          }
          out.push_back(']');
        } else if constexpr (std::is_same_v<T, TimePoint>) {
          AppendQuotedText(out, cell);
        } else if constexpr (std::is_same_v<T, std::string>) {
          global::AppendJsonString(out, v);
        }
      },
      cell.v);
}

}  // namespace tarvik::dbpg
