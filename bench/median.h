// Medians, the figure every benchmark reports: of a set of times, and of the
// times of a step run several times.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace vox::bench {

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The median time of `runs` runs of f, in milliseconds.
template <class F>
double MedianMs(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto a = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
  }
  return Median(std::move(t));
}

}  // namespace vox::bench
