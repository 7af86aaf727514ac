// Summaries of a handful of measurements: median and spread.
#pragma once

#include <vector>

namespace bench {

struct Summary {
  double median = 0;
  double minimum = 0;
  double maximum = 0;
  /// (maximum - minimum) / median: the round-to-round noise, 0 for one value.
  double Spread() const { return median != 0 ? (maximum - minimum) / median : 0; }
};

/// Of an empty list: all zero.
Summary Summarize(std::vector<double> values);

}  // namespace bench
