/*
 * Turns a workbook's zip archive into rows of display texts. Open finds the workbook part through
 * the package relationships, then fills one Book with the sheet list, shared strings and style
 * formats, which ReadRows needs to turn cell values into text. The relationships, workbook and
 * styles parts are unpacked whole and parsed as one tree (LoadXml); shared strings and sheets go
 * through StreamElements, which parses one element at a time and hands it to a callback. Both ways
 * add to the same count of unpacked bytes, so one limit covers them together.
 */
#include "pkg/xlsx/sheet_reader.h"

#include <zip.h>

#include <charconv>
#include <memory>
#include <cstring>
#include <pugixml.hpp>
#include <string_view>
#include <unordered_map>

#include "pkg/xlsx/number_format.h"

namespace tarvik::xlsx {

using global::Error;

// Filled by Open and afterwards read by ReadRows, which changes only unpacked. names and parts run
// in parallel: sheet i of SheetNames is parts[i].
struct SheetReader::Book {
  zip_t* archive = nullptr;
  ReadLimits limits;
  // Bytes unpacked so far, never set back: a second ReadRows of the same sheet counts its bytes
  // again.
  uint64_t unpacked = 0;
  bool date1904 = false;
  std::vector<std::string> names;
  std::vector<std::string> parts;  // the archive path of each sheet
  std::vector<std::string> strings;
  std::vector<std::string> cellFormats;  // number format code by style index
  // Open can return early at many points once the archive is open; the destructor closes it then
  // too. zip_discard closes without writing anything back.
  ~Book() {
    if (archive) zip_discard(archive);
  }
};

namespace {

// A sheet's size in a spreadsheet program: references beyond it are refused, so that a small
// file cannot ask for millions of empty rows or cells.
constexpr int64_t kMaxSheetRows = 1048576;
constexpr int64_t kMaxSheetColumns = 16384;

// The element name without its namespace prefix.
std::string_view Local(const pugi::xml_node& n) {
  std::string_view name = n.name();
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node Child(const pugi::xml_node& n, std::string_view name) {
  for (auto c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && Local(c) == name) return c;
  return {};
}

template <class F>
void Each(const pugi::xml_node& n, std::string_view name, F&& f) {
  for (auto c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && Local(c) == name) f(c);
}

// An attribute by its local name (r:id and the like).
pugi::xml_attribute Attr(const pugi::xml_node& n, std::string_view name) {
  for (auto a = n.first_attribute(); a; a = a.next_attribute()) {
    std::string_view an = a.name();
    const size_t colon = an.find(':');
    if ((colon == std::string_view::npos ? an : an.substr(colon + 1)) == name) return a;
  }
  return {};
}

// The texts of an <si> or <is>: its own <t> or the <t> of each run; phonetic runs left out.
std::string StringItem(const pugi::xml_node& item) {
  std::string out;
  for (auto c = item.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (Local(c) == "t") out += c.text().get();
    else if (Local(c) == "r") out += Child(c, "t").text().get();
  }
  return out;
}

// The whole text must be a decimal number: an empty attribute, "12a" and a value too large for
// int64_t all give the fallback.
int64_t ToInt(std::string_view s, int64_t fallback) {
  int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() ? v : fallback;
}

// "B7" to the column from 0 (-1 when it has no letters).
int64_t ColumnOf(std::string_view ref) {
  // Letters are digits of base 26 from A = 1, so "AA" is 1 * 26 + 1 = 27, column 26 from 0, and
  // the last one allowed, "XFD", is 16384, column 16383.
  int64_t col = 0;
  size_t i = 0;
  // The loop stops once col is past the sheet, which keeps a long run of letters from overflowing;
  // the result is then at least kMaxSheetColumns, and ReadRows refuses it.
  for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && col <= kMaxSheetColumns; ++i) col = col * 26 + (ref[i] - 'A' + 1);
  return i == 0 ? -1 : col - 1;
}

// A relationship target resolved against the folder of its source part.
std::string ResolvePart(std::string_view base, std::string_view target) {
  if (!target.empty() && target[0] == '/') return std::string(target.substr(1));
  std::string out(base);
  while (target.rfind("../", 0) == 0) {
    target.remove_prefix(3);
    // The search starts before the trailing slash of out, to find the one that ends the parent
    // folder: from "xl/worksheets/" a "../" leads to "xl/", and from "xl/" to the root. Further
    // steps up stay at the root.
    const size_t slash = out.find_last_of('/', out.size() >= 2 ? out.size() - 2 : 0);
    out = slash == std::string::npos ? std::string() : out.substr(0, slash + 1);
  }
  return out + std::string(target);
}

// doc is parsed in place, so its names and texts point into buffer: buffer must stay unchanged and
// in its place as long as doc is used, and is declared first so that it is destroyed last.
struct Xml {
  std::string buffer;
  pugi::xml_document doc;
};

global::Status ReadPart(SheetReader::Book& b, const std::string& name, std::string& out, bool& missing) {
  missing = false;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(b.archive, name.c_str(), 0, &st) != 0) {
    missing = true;
    return Error("the workbook has no part " + name);
  }
  const uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  // Checked by the announced size before memory is taken. With a limit of 100 bytes and 70
  // unpacked, a part of 30 passes and one of 31 is refused.
  if (size > b.limits.maxUnpackedBytes - b.unpacked)
    return Error("the workbook unpacks to more than " + std::to_string(b.limits.maxUnpackedBytes) + " bytes");
  zip_file_t* f = zip_fopen(b.archive, name.c_str(), 0);
  if (!f) return Error("cannot read " + name + ": " + zip_strerror(b.archive));
  out.resize(static_cast<size_t>(size));
  uint64_t got = 0;
  while (got < size) {
    const zip_int64_t n = zip_fread(f, out.data() + got, size - got);
    if (n < 0) {
      std::string why = zip_file_strerror(f);
      zip_fclose(f);
      return Error("cannot read " + name + ": " + why);
    }
    if (n == 0) break;
    got += static_cast<uint64_t>(n);
  }
  zip_fclose(f);
  out.resize(static_cast<size_t>(got));
  b.unpacked += got;
  return {};
}

// optional forgives only an absent part, which leaves doc empty; a part that is there but
// unreadable, too large or malformed is an error all the same.
global::Status LoadXml(SheetReader::Book& b, const std::string& name, Xml& xml, bool optional = false) {
  bool missing = false;
  if (auto st = ReadPart(b, name, xml.buffer, missing); !st) return optional && missing ? global::Status() : st;
  // pugixml reports an empty buffer as an error; here it counts as a document without elements,
  // and lookups in it find nothing.
  if (xml.buffer.empty()) return {};
  const auto r = xml.doc.load_buffer_inplace(xml.buffer.data(), xml.buffer.size(),
                                             pugi::parse_default | pugi::parse_ws_pcdata_single);
  if (!r) return Error(name + " is not XML: " + r.description());
  return {};
}

// Where the next element named local (any prefix) begins in text from `from`, and how long its
// opening name is ("<x:row" is 6); npos when none.
std::pair<size_t, size_t> FindOpening(std::string_view text, size_t from, std::string_view local) {
  for (size_t at = text.find('<', from); at != std::string_view::npos; at = text.find('<', at + 1)) {
    size_t name = at + 1;
    size_t end = name;
    while (end < text.size() && text[end] != ' ' && text[end] != '>' && text[end] != '/' && text[end] != '\t' &&
           text[end] != '\r' && text[end] != '\n')
      ++end;
    // "<row" at the end of text could still become "<rowBreaks", so the place is returned with an
    // open length and the caller unpacks more before it decides.
    if (end == text.size()) return {at, std::string_view::npos};  // the name is cut: read on
    std::string_view qname = text.substr(name, end - name);
    const size_t colon = qname.find(':');
    if ((colon == std::string_view::npos ? qname : qname.substr(colon + 1)) == local) return {at, end - at};
  }
  return {std::string_view::npos, 0};
}

// Each element named local of the part, parsed one at a time as the part is unpacked, so that a
// sheet costs one row's tree, not the whole sheet's. The elements must not nest in themselves
// (rows, shared-string items).
template <class F>
global::Status StreamElements(SheetReader::Book& b, const std::string& name, std::string_view local, bool optional,
                              F&& onElement) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(b.archive, name.c_str(), 0, &st) != 0)
    return optional ? global::Status() : global::Status(Error("the workbook has no part " + name));
  zip_file_t* f = zip_fopen(b.archive, name.c_str(), 0);
  if (!f) return Error("cannot read " + name + ": " + zip_strerror(b.archive));
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(f, zip_fclose);
  std::string pending;
  size_t pos = 0;
  bool ended = false;
  pugi::xml_document doc;
  std::string element;
  for (;;) {
    auto [at, nameLength] = FindOpening(pending, pos, local);
    size_t close = std::string::npos;
    if (at != std::string::npos && nameLength != std::string::npos) {
      // The name is taken with its prefix, since the closing tag repeats it: an element opened as
      // x:row is closed as x:row, not as row.
      const std::string qname = pending.substr(at + 1, nameLength - 1);
      const size_t tagEnd = pending.find('>', at);
      if (tagEnd != std::string::npos && pending[tagEnd - 1] == '/') {
        close = tagEnd + 1;
      } else if (tagEnd != std::string::npos) {
        const std::string closing = "</" + qname + ">";
        if (const size_t c = pending.find(closing, tagEnd); c != std::string::npos) close = c + closing.size();
      }
    }
    if (close != std::string::npos) {
      element.assign(pending, at, close - at);
      // parse_ws_pcdata_single keeps a whitespace text that is the sole content of its element; by
      // default pugixml drops it, and a string of one space would come out empty.
      const auto r = doc.load_buffer_inplace(element.data(), element.size(),
                                             pugi::parse_default | pugi::parse_ws_pcdata_single);
      if (!r) return Error(name + " is not XML: " + r.description());
      // The node lives only until the next element is parsed over it, so onElement must copy what
      // it keeps. An error from it ends the reading at once.
      if (auto s2 = onElement(doc.first_child()); !s2) return s2;
      pos = close;
      continue;
    }
    if (ended) return {};
    // Read on: what was handed on is dropped, an element begun is kept.
    pending.erase(0, at != std::string::npos ? at : (pending.size() > 64 ? pending.size() - 64 : 0));
    pos = 0;
    char piece[256 * 1024];
    const zip_int64_t n = zip_fread(file.get(), piece, sizeof piece);
    if (n < 0) return Error("cannot read " + name + ": " + zip_file_strerror(file.get()));
    if (n == 0) {
      ended = true;
      continue;
    }
    b.unpacked += static_cast<uint64_t>(n);
    if (b.unpacked > b.limits.maxUnpackedBytes)
      return Error("the workbook unpacks to more than " + std::to_string(b.limits.maxUnpackedBytes) + " bytes");
    pending.append(piece, static_cast<size_t>(n));
  }
}

// Relationship id to its resolved part, of the part at name.
global::Expected<std::unordered_map<std::string, std::string>> Relationships(SheetReader::Book& b,
                                                                            std::string_view part) {
  const size_t slash = part.find_last_of('/');
  const std::string folder(slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1));
  const std::string file(slash == std::string_view::npos ? part : part.substr(slash + 1));
  Xml xml;
  if (auto st = LoadXml(b, folder + "_rels/" + file + ".rels", xml, true); !st) return st.error();
  std::unordered_map<std::string, std::string> out;
  Each(Child(xml.doc, "Relationships"), "Relationship", [&](const pugi::xml_node& r) {
    out[r.attribute("Id").value()] = ResolvePart(folder, r.attribute("Target").value());
  });
  return out;
}

// The part whose relationship type ends in typeEnd. The end alone is compared because transitional
// and strict workbooks put different namespaces before it. No match, or relationships that cannot
// be read, give fallback; of several matches the last counts.
std::string PartOfType(SheetReader::Book& b, std::string_view workbookPart, std::string_view typeEnd,
                       std::string fallback) {
  const size_t slash = workbookPart.find_last_of('/');
  const std::string folder(slash == std::string_view::npos ? std::string_view() : workbookPart.substr(0, slash + 1));
  const std::string file(slash == std::string_view::npos ? workbookPart : workbookPart.substr(slash + 1));
  Xml xml;
  if (!LoadXml(b, folder + "_rels/" + file + ".rels", xml, true)) return fallback;
  std::string out = fallback;
  Each(Child(xml.doc, "Relationships"), "Relationship", [&](const pugi::xml_node& r) {
    const std::string_view type = r.attribute("Type").value();
    if (type.size() >= typeEnd.size() && type.substr(type.size() - typeEnd.size()) == typeEnd)
      out = ResolvePart(folder, r.attribute("Target").value());
  });
  return out;
}

// The workbook part, as the package's root relationships name it.
std::string WorkbookPart(SheetReader::Book& b) {
  Xml xml;
  if (!LoadXml(b, "_rels/.rels", xml, true)) return "xl/workbook.xml";
  std::string out = "xl/workbook.xml";
  Each(Child(xml.doc, "Relationships"), "Relationship", [&](const pugi::xml_node& r) {
    const std::string_view type = r.attribute("Type").value();
    if (type.size() >= 14 && type.substr(type.size() - 14) == "officeDocument")
      out = ResolvePart("", r.attribute("Target").value());
  });
  return out;
}

// Builds cellFormats with one entry for each xf, general ones included as an empty code, because a
// cell's s attribute counts these entries. Without a styles part the list stays empty and numbers
// show as general.
global::Status LoadStyles(SheetReader::Book& b, const std::string& part) {
  Xml xml;
  if (auto st = LoadXml(b, part, xml, true); !st) return st;
  const auto sheet = Child(xml.doc, "styleSheet");
  std::unordered_map<int64_t, std::string> custom;
  Each(Child(sheet, "numFmts"), "numFmt", [&](const pugi::xml_node& f) {
    custom[ToInt(f.attribute("numFmtId").value(), -1)] = f.attribute("formatCode").value();
  });
  Each(Child(sheet, "cellXfs"), "xf", [&](const pugi::xml_node& xf) {
    const int64_t id = ToInt(xf.attribute("numFmtId").value(), 0);
    if (auto it = custom.find(id); it != custom.end()) b.cellFormats.push_back(it->second);
    else b.cellFormats.emplace_back(BuiltinFormatCode(static_cast<int>(id)));
  });
  return {};
}

global::Status LoadStrings(SheetReader::Book& b, const std::string& part) {
  return StreamElements(b, part, "si", true, [&](const pugi::xml_node& si) {
    b.strings.push_back(StringItem(si));
    return global::Status();
  });
}
}  // namespace

// These stand here because unique_ptr needs the full Book to destroy it, and the header only
// declares it. A reader moved from has no Book left, so it may only be assigned to or destroyed.
SheetReader::SheetReader(std::unique_ptr<Book> book) : book_(std::move(book)) {}
SheetReader::SheetReader(SheetReader&&) noexcept = default;
SheetReader& SheetReader::operator=(SheetReader&&) noexcept = default;
SheetReader::~SheetReader() = default;

const std::vector<std::string>& SheetReader::SheetNames() const { return book_->names; }

global::Expected<SheetReader> SheetReader::Open(const std::string& path, ReadLimits limits) {
  auto b = std::make_unique<Book>();
  b->limits = limits;
  int code = 0;
  b->archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!b->archive) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string why = zip_error_strerror(&e);
    zip_error_fini(&e);
    return Error("not a zip archive: " + why);
  }
  const std::string workbook = WorkbookPart(*b);
  Xml xml;
  if (auto st = LoadXml(*b, workbook, xml); !st) return st.error();
  const auto root = Child(xml.doc, "workbook");
  if (!root) return Error("the workbook part has no workbook");
  const std::string_view d1904 = Child(root, "workbookPr").attribute("date1904").value();
  b->date1904 = d1904 == "1" || d1904 == "true";
  auto rels = Relationships(*b, workbook);
  if (!rels) return rels.error();
  Each(Child(root, "sheets"), "sheet", [&](const pugi::xml_node& s) {
    const auto it = rels->find(Attr(s, "id").value());
    // A sheet whose relationship is unknown is left out of both lists, so their indexes stay in
    // step.
    if (it == rels->end()) return;
    b->names.emplace_back(s.attribute("name").value());
    b->parts.push_back(it->second);
  });
  const size_t slash = workbook.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : workbook.substr(0, slash + 1);
  if (auto st = LoadStrings(*b, PartOfType(*b, workbook, "/sharedStrings", folder + "sharedStrings.xml")); !st)
    return st.error();
  if (auto st = LoadStyles(*b, PartOfType(*b, workbook, "/styles", folder + "styles.xml")); !st) return st.error();
  return SheetReader(std::move(b));
}

global::Status SheetReader::ReadRows(size_t index, const RowSink& onRow) {
  Book& b = *book_;
  if (index >= b.parts.size()) return Error("no sheet " + std::to_string(index));
  std::vector<std::string> cells;
  const std::vector<std::string> none;
  int64_t lastRow = 0;    // the last row handed on, from 1
  uint64_t cellCount = 0;
  std::string cellText;
  return StreamElements(b, b.parts[index], "row", false, [&](const pugi::xml_node& row) -> global::Status {
    // A row without a usable number, or with one not past the last row handed on, follows that row
    // directly, so numbers only rise.
    int64_t number = ToInt(row.attribute("r").value(), lastRow + 1);
    if (number <= lastRow) number = lastRow + 1;
    if (number > kMaxSheetRows) return Error("row " + std::to_string(number) + " lies beyond the sheet");
    cells.clear();
    int64_t nextColumn = 0;
    for (auto c = row.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element || Local(c) != "c") continue;
      // Counted before the value is looked at, so styled empty cells count towards the limit too.
      if (++cellCount > b.limits.maxCells)
        return Error("the sheet has more than " + std::to_string(b.limits.maxCells) + " cells");
      int64_t column = ColumnOf(c.attribute("r").value());
      // A cell without a reference comes after the cell before it: after C5 it lands in column 3,
      // which is D.
      if (column < 0) column = nextColumn;
      if (column >= kMaxSheetColumns)
        return Error("cell " + std::string(c.attribute("r").value()) + " lies beyond the sheet");
      nextColumn = column + 1;
      const std::string_view type = c.attribute("t").value();
      const auto v = Child(c, "v");
      if (type == "inlineStr") {
        const auto is = Child(c, "is");
        if (!is) continue;
        cellText = StringItem(is);
      } else if (!v || (*v.text().get() == 0 && type != "str")) {
        // A str cell with an empty v does not come here: a formula whose result is the empty text
        // keeps its cell.
        continue;  // no value (a formula never calculated, a styled empty cell)
      } else if (type == "s") {
        const int64_t i = ToInt(v.text().get(), -1);
        if (i < 0 || static_cast<size_t>(i) >= b.strings.size())
          return Error("cell " + std::string(c.attribute("r").value()) + " names a missing shared string");
        cellText = b.strings[static_cast<size_t>(i)];
      } else if (type == "b") {
        cellText = std::string_view(v.text().get()) == "1" ? "TRUE" : "FALSE";
      } else if (type == "str" || type == "e" || type == "d") {
        cellText = v.text().get();
      } else {
        const char* raw = v.text().get();
        char* end = nullptr;
        const double number = std::strtod(raw, &end);
        if (end == raw) {
          cellText = raw;
        } else {
          // A cell without s has style 0, the first xf; an index beyond the list gives an empty
          // code, which is general.
          const int64_t style = ToInt(c.attribute("s").value(), 0);
          const std::string_view code =
              style >= 0 && static_cast<size_t>(style) < b.cellFormats.size() ? b.cellFormats[style] : std::string_view();
          cellText = FormatNumber(number, code, b.date1904);
        }
      }
      // Growing fills the gaps: with C as the first cell, cells gets three entries, and A and B
      // stay empty.
      if (static_cast<size_t>(column) >= cells.size()) cells.resize(static_cast<size_t>(column) + 1);
      cells[static_cast<size_t>(column)] = std::move(cellText);
    }
    // A row without values leaves lastRow alone. The next row with a value makes up for it below,
    // and at the end of the sheet nothing is handed on for it.
    if (cells.empty()) return {};
    // With row 1 handed on and row 4 next, none goes out for rows 2 and 3, then cells for row 4.
    for (; lastRow + 1 < number; ++lastRow) onRow(none);
    onRow(cells);
    lastRow = number;
    return {};
  });
}

}  // namespace tarvik::xlsx
