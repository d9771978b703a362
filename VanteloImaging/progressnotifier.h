// Progress records that worker code sends to the main loop.
#pragma once
#include <string>

namespace VanteloImaging {

struct ProgressInfo {
  std::string message;  // shown above the bar; empty leaves the shown text unchanged
  int progress = 0;     // work done, in units of total
  int total = 0;        // work in all (100 for library percentages)

  ProgressInfo() = default;
  ProgressInfo(std::string msg, int done, int all)
      : message(std::move(msg)), progress(done), total(all) {}
  // progress / total in double; 0 when total is 0.
  double Fraction() const { return total != 0 ? static_cast<double>(progress) / total : 0.0; }
};

class ProgressNotifier {
public:
  virtual ~ProgressNotifier() {}
  virtual void SetProgress(const ProgressInfo &info) = 0;
};

}  // namespace VanteloImaging
