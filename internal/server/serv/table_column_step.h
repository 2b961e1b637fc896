#pragma once
// The column step's own state, shared by its two files: the kinds of table_columns.cpp and the
// link columns of table_links.cpp.

#include "internal/server/serv/table_query.h"

namespace tarvik::serv {

class ColumnStep {
public:
  ColumnStep(const ServIds& ids, ServQuery& q, common::Table& t, TableLookups& db) : ids_(ids), q_(q), t_(t), db_(db) {}
  global::Status Row(const ServColumnRow& r, size_t number);

private:
  global::Status Kind(const ServColumnRow& r, common::ConfigParam& c, size_t number);
  global::Status Dynamic(const ServColumnRow& r, common::ConfigParam& c);
  void Range(const ServColumnRow& r, common::ConfigParam& c);
  // Link columns (table_links.cpp).
  void LinkTable(const ServColumnRow& r, common::ConfigParam& c, size_t number);
  global::Status Link(const ServColumnRow& r, common::ConfigParam& c);
  // The face loop; lateral faces (14994 only) are collected in lateral.
  void Faces(const ServColumnRow& r, common::ConfigParam& c, size_t number, bool table, std::string& lateral);
  void BareLink(const ServColumnRow& r);

  // A column key map, caption map and caption-to-key entry of the record under its caption.
  void Captioned(const ServColumnRow& r, common::ConfigParam& c, bool byKey = true);
  // The column id and filter expression of the column ("standard").
  void Standard(const ServColumnRow& r);
  // The middle and outer element of caption (outer given when it differs) and its selection.
  void Select(const std::string& caption, const std::string& key, std::string outer = {});

  const ServIds& ids_;
  ServQuery& q_;
  common::Table& t_;
  TableLookups& db_;
};

}  // namespace tarvik::serv
