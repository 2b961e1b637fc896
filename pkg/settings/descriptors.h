#pragma once
// One descriptor table per option record: key, field name, kind, omit flag and member access.
// Loading, saving, option access by path and printing all walk these tables.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::settings {

enum class Kind { Bool, Int64, Int32, Uint16, Text, TextList, Record, RecordList };

struct RecordDesc;

// A list of records, reached through the list member itself.
struct ListOps {
  std::function<size_t(void* list)> size;
  std::function<void*(void* list, size_t i)> at;
  std::function<void(void* list, size_t n)> resize;  // new entries hold the type's defaults
  std::function<void(void* list, size_t i)> erase;
};

struct FieldDesc {
  std::string_view key;   // the key in files
  std::string_view name;  // the field name of the commands
  Kind kind;
  bool omitEmpty;
  std::function<void*(void* record)> member;
  const RecordDesc* record = nullptr;  // Record and RecordList
  ListOps list;                        // RecordList
};

struct RecordDesc {
  std::vector<FieldDesc> fields;
};

const RecordDesc& OptionsDesc();
const RecordDesc& DatabaseDesc();

// A field found through a descriptor: what it is and where its value lives.
struct FieldRef {
  Kind kind = Kind::Record;
  std::string_view name;               // field name; empty for the option record and list entries
  const RecordDesc* record = nullptr;  // the record the value is (Record) or holds (RecordList)
  const FieldDesc* desc = nullptr;     // null for the option record and list entries
  void* value = nullptr;

  static FieldRef Of(const FieldDesc& f, void* owner) { return {f.kind, f.name, f.record, &f, f.member(owner)}; }

  template <class T>
  T& As() const { return *static_cast<T*>(value); }
};

}  // namespace tarvik::settings
