// Source lines from DWARF line programs (versions 2 to 5): just enough of
// the format to map one code address to a file and line. Anything it does
// not understand ends the search in that unit, never the process.
#include <cstring>
#include <vector>

#include "elf_image.hpp"

namespace abortreport {
namespace {

// Reads little-endian DWARF values from a byte range; a read past the end
// marks the cursor failed and yields zeros from then on.
class Cursor {
 public:
  // Holds a view, not a copy, so the bytes must outlive the cursor. Failure is sticky, which lets
  // callers make several reads and test Failed() once afterwards.
  explicit Cursor(std::span<const unsigned char> bytes) : bytes_(bytes) {}
  bool Failed() const { return failed_; }
  bool AtEnd() const { return failed_ || position_ >= bytes_.size(); }
  std::size_t Position() const { return position_; }
  std::size_t Remaining() const { return failed_ ? 0 : bytes_.size() - position_; }

  std::uint64_t Fixed(std::size_t width) {
    if (!Has(width)) return 0;
    std::uint64_t value = 0;
    // Bytes past the eighth are not stored, since the shift would exceed 64 bits, but the position
    // still moves over the full width.
    for (std::size_t i = 0; i < width && i < 8; ++i) value |= std::uint64_t{bytes_[position_ + i]} << (8 * i);
    position_ += width;
    return value;
  }
  // Decodes ULEB128: seven bits per byte, lowest group first, with the top bit set on all but the
  // last. The bytes e5 8e 26 give 101 + 14 * 128 + 38 * 16384 = 624485. Groups beyond bit 63 are
  // consumed but dropped.
  std::uint64_t Unsigned() {
    std::uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
      if (!Has(1)) return 0;
      const unsigned char byte = bytes_[position_++];
      if (shift < 64) value |= std::uint64_t{byte & 0x7fu} << shift;
      if ((byte & 0x80) == 0) return value;
    }
  }
  std::int64_t Signed() {
    std::uint64_t value = 0;
    unsigned shift = 0;
    unsigned char byte = 0;
    do {
      if (!Has(1)) return 0;
      byte = bytes_[position_++];
      if (shift < 64) value |= std::uint64_t{byte & 0x7fu} << shift;
      shift += 7;
    } while (byte & 0x80);
    // Bit 6 of the last byte is the sign, so the bits above those read are filled with ones. The
    // single byte 7f gives shift 7 and the value -1.
    if (shift < 64 && (byte & 0x40)) value |= ~std::uint64_t{0} << shift;
    return static_cast<std::int64_t>(value);
  }
  std::string String() {
    if (AtEnd()) return Fail(), std::string();
    const char* start = reinterpret_cast<const char*>(bytes_.data() + position_);
    const std::size_t length = strnlen(start, bytes_.size() - position_);
    // No terminator before the end of the range counts as a failed read, not as a shortened
    // string.
    if (length == bytes_.size() - position_) return Fail(), std::string();
    position_ += length + 1;
    return std::string(start, length);
  }
  void Skip(std::uint64_t count) {
    if (Has(count)) position_ += count;
  }
  void Fail() { failed_ = true; }

 private:
  bool Has(std::uint64_t count) {
    // position_ never passes the end, so the subtraction cannot wrap; comparing against the room
    // left also avoids overflow from a huge count, as position_ + count would not.
    if (!failed_ && count <= bytes_.size() - position_) return true;
    failed_ = true;
    return false;
  }
  std::span<const unsigned char> bytes_;
  std::size_t position_ = 0;
  bool failed_ = false;
};

// Unlike Cursor::String, a bad offset gives an empty string without failing the cursor, so parsing
// of the table goes on.
std::string StringAt(std::span<const unsigned char> section, std::uint64_t offset) {
  if (offset >= section.size()) return {};
  const char* start = reinterpret_cast<const char*>(section.data() + offset);
  return std::string(start, strnlen(start, section.size() - offset));
}

struct Strings {
  std::span<const unsigned char> lineStr;
  std::span<const unsigned char> str;
};

constexpr std::uint64_t kPathContent = 1;       // DW_LNCT_path
constexpr std::uint64_t kDirectoryContent = 2;  // DW_LNCT_directory_index

struct EntryField {
  std::uint64_t content = 0;
  std::uint64_t form = 0;
};

// The path is kept as the table gives it; directory is an index into the unit's directory table,
// joined to the path only for the final match.
struct Entry {
  std::string path;
  std::uint64_t directory = 0;
};

// One value of the given form; strings and the directory index are kept,
// the rest skipped. False for a form this reader does not know.
bool ReadField(Cursor& cursor, const EntryField& field, std::size_t offsetSize, const Strings& strings, Entry& entry) {
  std::uint64_t number = 0;
  std::string text;
  switch (field.form) {
    case 0x08: text = cursor.String(); break;                                          // string
    case 0x1f: text = StringAt(strings.lineStr, cursor.Fixed(offsetSize)); break;      // line_strp
    case 0x0e: text = StringAt(strings.str, cursor.Fixed(offsetSize)); break;          // strp
    case 0x0f: number = cursor.Unsigned(); break;                                       // udata
    case 0x0b: number = cursor.Fixed(1); break;                                         // data1
    case 0x05: number = cursor.Fixed(2); break;                                         // data2
    case 0x06: number = cursor.Fixed(4); break;                                         // data4
    case 0x07: number = cursor.Fixed(8); break;                                         // data8
    case 0x1e: cursor.Skip(16); break;                                                  // data16 (MD5)
    // The block's length prefix is read first, then that many bytes are skipped.
    case 0x09: cursor.Skip(cursor.Unsigned()); break;                                   // block
    default: return false;
  }
  // The form decides how many bytes to consume and the content code whether to keep the value, so
  // unneeded fields must still be read to reach the next one.
  if (field.content == kPathContent) entry.path = text;
  if (field.content == kDirectoryContent) entry.directory = number;
  return !cursor.Failed();
}

// A version 5 directory or file table.
bool ReadEntryTable(Cursor& cursor, std::size_t offsetSize, const Strings& strings, std::vector<Entry>& entries) {
  std::vector<EntryField> fields(cursor.Fixed(1));
  // Braced initialisers are evaluated left to right, so the content code is read before the form,
  // as they are stored.
  for (EntryField& field : fields) field = {cursor.Unsigned(), cursor.Unsigned()};
  const std::uint64_t count = cursor.Unsigned();
  // Every entry takes at least a byte; a count beyond that is damage, not data.
  if (count > cursor.Remaining() || (fields.empty() && count != 0)) return false;
  for (std::uint64_t i = 0; i < count && !cursor.Failed(); ++i) {
    Entry entry;
    for (const EntryField& field : fields) {
      if (!ReadField(cursor, field, offsetSize, strings, entry)) return false;
    }
    entries.push_back(std::move(entry));
  }
  return !cursor.Failed();
}

struct Row {
  std::uint64_t address = 0;
  std::uint64_t file = 0;
  std::uint64_t line = 0;
};

struct Match {
  Row row;
  bool found = false;
};

// Runs one unit's line program and keeps the row that covers `target`, if
// it is closer than what `best` holds already.
void SearchUnit(std::span<const unsigned char> unit, const Strings& strings, std::uint64_t target,
                std::size_t offsetSize, std::vector<Entry>& directories, std::vector<Entry>& files, Match& best) {
  Cursor cursor(unit);
  const auto version = static_cast<unsigned>(cursor.Fixed(2));
  if (version < 2 || version > 5) return;
  std::size_t addressSize = 8;
  if (version >= 5) {
    addressSize = cursor.Fixed(1);
    cursor.Fixed(1);  // segment selector size
  }
  const std::uint64_t headerLength = cursor.Fixed(offsetSize);
  // The header length counts from just after its own field, so the position must be taken after
  // that read. In a 32-bit version 4 unit that is 6, and a length of 100 puts the program at 106.
  const std::size_t programStart = cursor.Position() + headerLength;
  const std::uint64_t minimumInstructionLength = cursor.Fixed(1);
  if (version >= 4) cursor.Fixed(1);  // maximum operations per instruction
  const bool defaultIsStatement = cursor.Fixed(1) != 0;
  // The line base is a signed byte: fb means -5.
  const auto lineBase = static_cast<std::int8_t>(cursor.Fixed(1));
  const std::uint64_t lineRange = cursor.Fixed(1);
  const std::uint64_t opcodeBase = cursor.Fixed(1);
  // lineRange is a divisor below, so zero has to be refused here.
  if (lineRange == 0 || opcodeBase == 0) return;
  std::vector<std::uint64_t> operandCounts(opcodeBase);
  for (std::uint64_t i = 1; i < opcodeBase; ++i) operandCounts[i] = cursor.Fixed(1);

  // The tables belong to the caller, which reads them after a match, so they must hold this unit's
  // entries alone.
  directories.clear();
  files.clear();
  if (version >= 5) {
    if (!ReadEntryTable(cursor, offsetSize, strings, directories)) return;
    if (!ReadEntryTable(cursor, offsetSize, strings, files)) return;
  } else {
    directories.push_back({".", 0});  // index 0: the unit's own directory
    for (std::string directory = cursor.String(); !directory.empty() && !cursor.Failed(); directory = cursor.String()) {
      directories.push_back({directory, 0});
    }
    // A placeholder fills slot 0, so that a file number from the program indexes the vector
    // directly.
    files.push_back({});  // file numbers start at 1
    for (std::string file = cursor.String(); !file.empty() && !cursor.Failed(); file = cursor.String()) {
      Entry entry{file, cursor.Unsigned()};
      cursor.Unsigned();  // modification time
      cursor.Unsigned();  // length
      files.push_back(std::move(entry));
    }
  }
  if (cursor.Failed() || programStart > unit.size()) return;

  Cursor program(unit.subspan(programStart));
  Row row{0, 1, 1};
  Row previous;
  bool inSequence = false;
  bool isStatement = defaultIsStatement;
  auto emit = [&](bool endsSequence) {
    if (inSequence && previous.address <= target && target < row.address &&
        (!best.found || previous.address > best.row.address)) {
      best = {previous, true};
    }
    previous = row;
    // The end of a sequence opens no range, so a gap before the next sequence is not credited to
    // the last row.
    inSequence = !endsSequence;
    if (endsSequence) {
      row = {0, 1, 1};
      isStatement = defaultIsStatement;
    }
  };
  while (!program.AtEnd()) {
    const std::uint64_t opcode = program.Fixed(1);
    // A special opcode moves address and line together and emits a row. With opcodeBase 13,
    // lineRange 14, lineBase -5 and instruction length 1, opcode 75 adjusts to 62: the address
    // gains 62 / 14 = 4 and the line gains -5 + 62 % 14 = 1.
    if (opcode >= opcodeBase) {
      const std::uint64_t adjusted = opcode - opcodeBase;
      row.address += (adjusted / lineRange) * minimumInstructionLength;
      // A negative step becomes a large unsigned number, and the addition wraps round to the
      // intended subtraction.
      row.line += static_cast<std::uint64_t>(lineBase + static_cast<std::int64_t>(adjusted % lineRange));
      emit(false);
      continue;
    }
    switch (opcode) {
      case 0: {  // extended
        const std::uint64_t length = program.Unsigned();
        if (length == 0) break;
        const std::size_t start = program.Position();
        const std::uint64_t subOpcode = program.Fixed(1);
        if (subOpcode == 1) {
          emit(true);
        } else if (subOpcode == 2) {
          // The length includes the sub-opcode byte, so the address takes up what remains, limited
          // to the unit's address size.
          row.address = program.Fixed(std::min<std::uint64_t>(length - 1, addressSize));
        }
        const std::size_t used = program.Position() - start;
        // Skipping by the stated length passes over extended opcodes not handled here and keeps
        // the program aligned on the next opcode.
        if (used < length) program.Skip(length - used);
        break;
      }
      case 1: emit(false); break;                                                       // copy
      case 2: row.address += program.Unsigned() * minimumInstructionLength; break;        // advance_pc
      case 3: row.line += static_cast<std::uint64_t>(program.Signed()); break;           // advance_line
      case 4: row.file = program.Unsigned(); break;                                     // set_file
      case 5: program.Unsigned(); break;                                                // set_column
      case 6: isStatement = !isStatement; break;                                        // negate_stmt
      // Advances the address as special opcode 255 would, without touching the line or emitting a
      // row: (255 - 13) / 14 = 17 with the values above.
      case 8: row.address += ((255 - opcodeBase) / lineRange) * minimumInstructionLength; break;  // const_add_pc
      // This operand is a plain two-byte number and is not scaled by the instruction length.
      case 9: row.address += program.Fixed(2); break;                                   // fixed_advance_pc
      default:
        // The header gives the operand count of each standard opcode, so one without a case here
        // can be stepped over.
        for (std::uint64_t i = 0; i < operandCounts[opcode]; ++i) program.Unsigned();
        break;
    }
  }
}

}  // namespace

// Walks all units, since a later one may hold a closer row, and carries the best match from one to
// the next. Damage inside a unit ends only that unit's search; a bad unit length ends the walk,
// because the next unit can no longer be located.
std::optional<SourcePosition> FindSourcePosition(std::span<const unsigned char> debugLine,
                                                 std::span<const unsigned char> debugLineStr,
                                                 std::span<const unsigned char> debugStr,
                                                 std::uint64_t fileAddress) {
  const Strings strings{debugLineStr, debugStr};
  std::vector<Entry> directories, files;
  Match best;
  std::optional<SourcePosition> position;
  Cursor units(debugLine);
  while (!units.AtEnd()) {
    std::size_t offsetSize = 4;
    std::uint64_t length = units.Fixed(4);
    // This value is the escape that marks 64-bit DWARF: the real length follows in 8 bytes, and
    // offsets inside the unit are 8 bytes wide too.
    if (length == 0xffffffff) {
      offsetSize = 8;
      length = units.Fixed(8);
    }
    if (units.Failed() || length > debugLine.size() - units.Position()) break;
    const std::span<const unsigned char> unit = debugLine.subspan(units.Position(), length);
    units.Skip(length);
    const bool hadMatch = best.found;
    const std::uint64_t hadAddress = best.row.address;
    SearchUnit(unit, strings, fileAddress, offsetSize, directories, files, best);
    // SearchUnit replaces a match only with one at a higher address, so an unchanged address means
    // this unit added nothing.
    if (!best.found || (hadMatch && best.row.address == hadAddress)) continue;
    // This unit holds the closest row so far: name its file now, while its tables are at hand.
    if (best.row.file >= files.size()) {
      // The earlier position belongs to a row that has just been displaced, so it is dropped
      // rather than reported for the wrong row.
      position.reset();
      continue;
    }
    const Entry& file = files[best.row.file];
    std::string path = file.path;
    // Directory "src" and file "a.cpp" give "src/a.cpp". An absolute path, an index out of range
    // or the "." entry leaves the file's path as it is.
    if (!path.starts_with('/') && file.directory < directories.size() && directories[file.directory].path != ".") {
      path = directories[file.directory].path + "/" + path;
    }
    position = SourcePosition{path, best.row.line};
  }
  return position;
}

}  // namespace abortreport
