#include "coupler/driver/run_analysis.hpp"

namespace velmor {

int run_analysis() { return 0; }

}  // namespace velmor
