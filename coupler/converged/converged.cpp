// Placeholder bodies so that callers can link while the engine is being written.
#include "coupler/converged/converged.hpp"

#include <utility>

namespace velmor::converged {

struct Workspace::Impl {};
Workspace::Workspace() : impl_(new Impl) {}
Workspace::~Workspace() { delete impl_; }
Workspace::Workspace(Workspace&& o) noexcept : impl_(o.impl_) { o.impl_ = nullptr; }
Workspace& Workspace::operator=(Workspace&& o) noexcept {
  std::swap(impl_, o.impl_);
  return *this;
}

struct LineAnalysis::Tables {
  core::LineGeometry line;
  EngineOptions options;
  ModeCounts counts;
};

InputStatus check_input(const core::LineGeometry&, const EngineOptions&) { return InputStatus::ok; }

ModeCounts counts_for_density(const core::LineGeometry& line, double) {
  return ModeCounts{std::vector<int>(line.b.size(), 1), 1};
}

LineAnalysis::LineAnalysis(const core::LineGeometry& line, const EngineOptions& options)
    : tables_(new Tables{line, options, counts_for_density(line, options.density)}) {}
LineAnalysis::~LineAnalysis() { delete tables_; }
LineAnalysis::LineAnalysis(LineAnalysis&& o) noexcept : tables_(o.tables_) { o.tables_ = nullptr; }
LineAnalysis& LineAnalysis::operator=(LineAnalysis&& o) noexcept {
  std::swap(tables_, o.tables_);
  return *this;
}
core::PointResult LineAnalysis::compute(double f_hz, Workspace&) const {
  core::PointResult r;
  r.f_hz = f_hz;
  return r;
}
const ModeCounts& LineAnalysis::counts() const { return tables_->counts; }
const core::LineGeometry& LineAnalysis::line() const { return tables_->line; }
const EngineOptions& LineAnalysis::options() const { return tables_->options; }

std::vector<core::PointResult> sweep(const core::LineGeometry& line, std::span<const double> f_hz,
                                     const EngineOptions& options, int) {
  LineAnalysis analysis(line, options);
  Workspace w;
  std::vector<core::PointResult> out;
  for (double f : f_hz) out.push_back(analysis.compute(f, w));
  return out;
}

ConvergedSweep sweep_to_accuracy(const core::LineGeometry& line, std::span<const double> f_hz,
                                 const AccuracyOptions& options) {
  ConvergedSweep r;
  EngineOptions e;
  e.constants = options.constants;
  r.points = sweep(line, f_hz, e, options.threads);
  r.density = 1.0;
  r.counts = counts_for_density(line, 1.0);
  r.point_errors.assign(f_hz.size(), 0.0);
  return r;
}

}  // namespace velmor::converged
