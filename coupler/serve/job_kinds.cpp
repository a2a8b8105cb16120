#include "coupler/serve/jobs.hpp"

namespace velmor::serve {

core::Expected<JobWork> prepare_job(const std::string& kind, const description::Description& description,
                                    const nlohmann::json& options) {
  (void)description;
  (void)options;
  return core::Error{core::ErrorCode::invalid_argument,
                     "no job kind '" + kind.substr(0, 40) + "'; the kinds are design, tolerance and verify", "kind"};
}

}  // namespace velmor::serve
