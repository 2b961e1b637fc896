#include "pkg/xlsx/sheet_writer.h"

#include <xlsxwriter.h>

namespace tarvik::xlsx {

struct SheetWriter::Book {
  lxw_workbook* workbook = nullptr;
  lxw_worksheet* sheet = nullptr;
  std::string tmpDir;  // kept alive: the workbook holds a pointer to it
  std::string cell;    // the text of the cell being written, its buffer reused
  ~Book() {
    if (workbook) lxw_workbook_free(workbook);
  }
};

namespace {

global::Status Checked(lxw_error e, std::string_view what) {
  if (e == LXW_NO_ERROR) return {};
  return global::Error(std::string(what) + ": " + lxw_strerror(e));
}

// The length of the UTF-8 sequence that starts with byte b (1 for a stray continuation byte).
size_t SequenceLength(unsigned char b) {
  if (b >= 0xF0) return 4;
  if (b >= 0xE0) return 3;
  if (b >= 0xC0) return 2;
  return 1;
}

bool RefusedByXml(unsigned char b) { return b < 0x20 && b != '\t' && b != '\n' && b != '\r'; }

}  // namespace

namespace {

// CellText into out (cleared first), so that a writer reuses one buffer for every cell.
void CellTextInto(std::string& out, std::string_view text, size_t maxChars) {
  out.clear();
  bool clean = true;
  for (unsigned char b : text)
    if (RefusedByXml(b)) {
      clean = false;
      break;
    }
  // No more bytes than the limit allows characters: it fits whatever its characters.
  if (clean && text.size() <= maxChars) {
    out.assign(text);
    return;
  }
  size_t chars = 0;
  for (size_t i = 0; i < text.size() && chars < maxChars;) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    const size_t n = std::min(SequenceLength(b), text.size() - i);
    if (!RefusedByXml(b)) {
      out.append(text.substr(i, n));
      ++chars;
    }
    i += n;
  }
}

}  // namespace

std::string CellText(std::string_view text, size_t maxChars) {
  std::string out;
  CellTextInto(out, text, maxChars);
  return out;
}

global::Expected<SheetWriter> SheetWriter::Create(const std::string& path, const std::string& sheetName,
                                                  const std::string& tmpDir) {
  auto book = std::make_unique<Book>();
  book->tmpDir = tmpDir;
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = book->tmpDir.empty() ? nullptr : book->tmpDir.data();
  options.use_zip64 = LXW_TRUE;  // a sheet past 4 GB uncompressed stays readable
  book->workbook = workbook_new_opt(path.c_str(), &options);
  if (!book->workbook) return global::Error("cannot create the workbook " + path);
  book->sheet = workbook_add_worksheet(book->workbook, sheetName.c_str());
  if (!book->sheet) return global::Error("cannot add the sheet " + sheetName);
  return SheetWriter(std::move(book));
}

SheetWriter::SheetWriter(std::unique_ptr<Book> book) : book_(std::move(book)) {}
SheetWriter::SheetWriter(SheetWriter&&) noexcept = default;
SheetWriter& SheetWriter::operator=(SheetWriter&&) noexcept = default;
SheetWriter::~SheetWriter() = default;

global::Status SheetWriter::Text(uint32_t row, uint16_t col, std::string_view text) {
  if (!book_) return global::Error("the workbook is closed");
  CellTextInto(book_->cell, text, kMaxCellChars);
  return Checked(worksheet_write_string(book_->sheet, row, col, book_->cell.c_str(), nullptr),
                 "cannot write a text cell");
}

global::Status SheetWriter::Number(uint32_t row, uint16_t col, double value) {
  if (!book_) return global::Error("the workbook is closed");
  return Checked(worksheet_write_number(book_->sheet, row, col, value, nullptr), "cannot write a number cell");
}

global::Status SheetWriter::Bool(uint32_t row, uint16_t col, bool value) {
  if (!book_) return global::Error("the workbook is closed");
  return Checked(worksheet_write_boolean(book_->sheet, row, col, value ? 1 : 0, nullptr), "cannot write a flag cell");
}

global::Status SheetWriter::Close() {
  if (!book_) return global::Error("the workbook is closed");
  lxw_workbook* workbook = book_->workbook;
  book_->workbook = nullptr;  // workbook_close frees it, also when it fails
  book_.reset();
  return Checked(workbook_close(workbook), "cannot write the workbook");
}

}  // namespace tarvik::xlsx
