// Writes printable_table.inc from the Unicode Character Database.
//
// Usage: generate_printable_table <UnicodeData.txt> [<output file>]
// Without an output file the table goes to standard output. The build wires
// this up as the target regenerate_printable_table; commit the result.
#include <exception>
#include <fstream>
#include <iostream>

#include "printable_table_builder.hpp"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: " << argv[0] << " <UnicodeData.txt> [<output file>]\n";
    return 2;
  }
  std::ifstream unicodeData(argv[1]);
  if (!unicodeData) {
    std::cerr << argv[0] << ": cannot open " << argv[1] << "\n";
    return 1;
  }
  std::string table;
  try {
    table = quote::RenderPrintableTable(quote::PrintableRangesFromUnicodeData(unicodeData));
  } catch (const std::exception& error) {
    std::cerr << argv[0] << ": " << error.what() << "\n";
    return 1;
  }
  if (argc == 2) {
    std::cout << table;
    return std::cout.flush() ? 0 : 1;
  }
  // Only touch the output once the whole table exists, so a bad input file
  // never leaves a truncated table behind.
  std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
  output << table;
  output.close();
  if (!output) {
    std::cerr << argv[0] << ": cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
