// generate_printable_table: writes internal/quote/printable_table.inc from
// the Unicode Character Database.
//
//   generate_printable_table <UnicodeData.txt> [<output file>]
//
// Without an output file the table goes to standard output. The build runs
// it as the target regenerate_printable_table; review and commit the result.
#include <fstream>
#include <iostream>

#include "printable_table.hpp"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: " << argv[0] << " <UnicodeData.txt> [<output file>]\n";
    return 2;
  }
  std::ifstream data(argv[1]);
  if (!data) {
    std::cerr << argv[0] << ": cannot open " << argv[1] << "\n";
    return 1;
  }
  const auto ranges = printable_table::FromUnicodeData(data);
  if (!ranges) {
    std::cerr << argv[0] << ": " << ranges.error() << "\n";
    return 1;
  }
  // The output is opened only once the whole table exists, so bad data never
  // leaves a truncated table behind.
  std::ofstream file;
  if (argc == 3) file.open(argv[2], std::ios::binary | std::ios::trunc);
  std::ostream& out = argc == 3 ? file : std::cout;
  out << printable_table::Render(*ranges) << std::flush;
  if (!out) {
    std::cerr << argv[0] << ": cannot write " << (argc == 3 ? argv[2] : "standard output") << "\n";
    return 1;
  }
  return 0;
}
