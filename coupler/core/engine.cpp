/*
 * Spreads the points of a sweep over worker threads and builds engines by registered name.
 * PointLoop settles on a pool at construction, so workers() is known before run() hands out
 * indices and counts those finished. EngineRegistry searches its entries in the order they were
 * added.
 */
#include "coupler/core/engine.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

namespace velmor::core {

PointLoop::PointLoop(const SweepSettings& settings, std::size_t count) : settings_(settings), count_(count) {
  if (settings.pool != nullptr) {
    pool_ = settings.pool;
    return;
  }
  int n = settings.threads < 1 ? default_thread_count() : settings.threads;
  // No more workers than points, but at least one: 3 points with 8 threads make 3 workers, 0
  // points make 1.
  n = static_cast<int>(std::clamp<std::size_t>(count, 1, static_cast<std::size_t>(n)));
  own_ = std::make_unique<WorkerPool>(n);
  pool_ = own_.get();
}

PointLoop::~PointLoop() = default;

Status PointLoop::run(const std::function<void(std::size_t, int)>& body) {
  std::atomic<std::size_t> done{0};
  const auto each = [&](std::size_t i, int worker) {
    body(i, worker);
    done.fetch_add(1, std::memory_order_relaxed);
    if (settings_.on_point) settings_.on_point();
  };
  pool_->run(count_, each, settings_.cancel);
  // Compares the count, not the cancellation flag, so a stop requested after the last point still
  // succeeds. An exception from body leaves through pool_->run before this test.
  if (done.load() < count_) return Error{ErrorCode::cancelled, "the sweep was stopped before its last point", {}};
  return {};
}

void EngineRegistry::add(std::string name, std::string summary, EngineFactory make) {
  for (Entry& e : entries_) {
    // Replacing in place keeps names unique and the listing order unchanged.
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
