#pragma once
// The values that travel between the program and SQL: parameter values bound to ":name"
// placeholders and the typed cells of a result.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/json/object.hpp>

namespace tarvik::dbpg {

// Raw bytes (bytea cells, byte parameters); kept apart from text so that readers can tell them.
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

// SQL inserted verbatim. ONLY for fragments the program composes itself (an order-by list built
// from checked column keys) or SQL stored in the database's own configuration: never a request
// value, which must go in as an ordinary parameter.
struct NudeText {
  std::string sql;
};

// A point in time with the offset of the zone it was written in. A parameter renders the
// wall-clock time of the instant in the connection's time zone. Cells of date and timestamp
// columns are wall-clock values without a zone (wallClock, offset 0): as parameters they render
// as they stand.
struct TimePoint {
  std::chrono::sys_time<std::chrono::microseconds> utc{};
  int32_t offsetSeconds = 0;
  bool wallClock = false;
  bool operator==(const TimePoint&) const = default;
};

struct Cell;
using CellList = std::vector<Cell>;

// One cell of a result; monostate is SQL NULL.
struct Cell {
  using Variant = std::variant<std::monostate, bool, Bytes, int64_t, float, double, CellList, TimePoint, std::string>;
  Variant v;

  Cell() = default;
  template <class T, class = std::enable_if_t<std::is_constructible_v<Variant, T&&>>>
  Cell(T&& x) : v(std::forward<T>(x)) {}
  bool IsNull() const { return std::holds_alternative<std::monostate>(v); }
  bool operator==(const Cell&) const = default;
};

using IntList = std::vector<int64_t>;
using TextList = std::vector<std::string>;
using TextMap = std::map<std::string, std::string>;

// One ":name" parameter value. Every integer width is held as 64 bits, so every width renders.
class Param {
public:
  using Variant = std::variant<std::monostate, bool, std::string, Bytes, NudeText, int64_t, uint64_t, float, double,
                               TimePoint, IntList, TextList, CellList, TextMap, boost::json::object>;

  Param() = default;
  Param(std::nullptr_t) {}
  Param(bool b) : v_(b) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                                          std::is_signed_v<T>, int> = 0>
  Param(T i) : v_(int64_t{i}) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>, int> = 0>
  Param(T i) : v_(uint64_t{i}) {}
  Param(char) = delete;  // a character is no number; pass a text
  Param(float f) : v_(f) {}
  Param(double d) : v_(d) {}
  Param(const char* s) : v_(std::string(s)) {}
  Param(std::string s) : v_(std::move(s)) {}
  Param(std::string_view s) : v_(std::string(s)) {}
  Param(Bytes b) : v_(std::move(b)) {}
  Param(NudeText n) : v_(std::move(n)) {}
  Param(TimePoint t) : v_(t) {}
  Param(std::chrono::sys_time<std::chrono::microseconds> t) : v_(TimePoint{t, 0}) {}
  Param(IntList l) : v_(std::move(l)) {}
  Param(TextList l) : v_(std::move(l)) {}
  Param(CellList l) : v_(std::move(l)) {}
  Param(TextMap m) : v_(std::move(m)) {}
  Param(boost::json::object o) : v_(std::move(o)) {}

  const Variant& Value() const { return v_; }

private:
  Variant v_;
};

}  // namespace tarvik::dbpg
