// The names of the probe's failed checks, reported at the end of its report.
#pragma once

#include <stddef.h>

#include "tests/system/probe/report.h"

namespace probe {

class failure_list {
  public:
    void add(const char* what) {
        if (count_ < max) names_[count_] = what;
        ++count_;
    }

    void report_result(report& out) const {
        if (count_ == 0) {
            out.text("probe: ok");
        } else {
            out.text("probe: failed: ");
            for (size_t i = 0; i < count_ && i < max; ++i) {
                if (i) out.text(", ");
                out.text(names_[i]);
            }
        }
        out.end_line();
    }

    bool empty() const { return count_ == 0; }

  private:
    static constexpr size_t max = 16;
    const char* names_[max];
    size_t count_ = 0;
};

} // namespace probe
