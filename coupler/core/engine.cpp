#include "coupler/core/engine.hpp"

#include <utility>

namespace velmor::core {

void EngineRegistry::add(std::string name, std::string summary, EngineFactory make) {
  for (Entry& e : entries_) {
    if (e.name == name) {
      e.summary = std::move(summary);
      e.make = std::move(make);
      return;
    }
  }
  entries_.push_back({std::move(name), std::move(summary), std::move(make)});
}

Expected<std::unique_ptr<Engine>> EngineRegistry::make(std::string_view name, const EngineConfig& config) const {
  for (const Entry& e : entries_)
    if (e.name == name) return e.make(config);
  std::string known;
  for (const Entry& e : entries_) known += (known.empty() ? "" : ", ") + e.name;
  return Error{ErrorCode::not_found, "unknown engine \"" + std::string(name) + "\" (known: " + known + ")", "engine"};
}

std::vector<std::string> EngineRegistry::names() const {
  std::vector<std::string> out;
  for (const Entry& e : entries_) out.push_back(e.name);
  return out;
}

std::string EngineRegistry::summary(std::string_view name) const {
  for (const Entry& e : entries_)
    if (e.name == name) return e.summary;
  return {};
}

}  // namespace velmor::core
