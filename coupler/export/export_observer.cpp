/*
 * Feeds a running sweep into the file writers and into the storage for the plot. on_sweep_start
 * must come before on_point: it creates the optional writers, writes their headers and reserves
 * kept_, and without it a point is merely counted.
 */
#include "coupler/export/export_observer.hpp"

#include <new>
#include <utility>

namespace velmor::exports {

ExportObserver::ExportObserver(const ExportStreams& streams, std::string description_path)
    : streams_(streams), description_path_(std::move(description_path)) {}

void ExportObserver::on_sweep_start(const CouplerDescription& d, const ModeCounts& counts, const SweepPlan& plan) {
  summary_ = {d, counts, plan};
  sweep_started_ = true;
  const output::SParameterLayout layout = legacy_layout(summary_, streams_.touchstone_format, streams_.plane);
  if (streams_.touchstone != nullptr) {
    touchstone_.emplace(*streams_.touchstone, layout);
    touchstone_->header(legacy_comments(summary_, description_path_));
  }
  if (streams_.csv != nullptr) {
    csv_.emplace(*streams_.csv, layout);
    csv_->header();
  }

  const long long count = reported_point_count(plan);
  keep_ = streams_.keep_points && count <= MAX_PLOT_POINTS;
  // A sweep too long for the plot still streams its rows; only the keeping stops.
  if (!keep_) return;
  try {
    kept_.reserve(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    keep_ = false;  // no room: the plot is left out
  }
}

void ExportObserver::on_point(const ReportedPoint& point) {
  // Counted even when the point is not kept, so that kept_all_points() can notice the gap.
  ++points_reported_;
  if (touchstone_ || csv_) {
    const core::PointResult r = legacy_point_result(point);
    if (touchstone_) touchstone_->point(r, legacy_point_note(point));
    if (csv_) csv_->point(r, legacy_point_kind(point));
  }
  // Never beyond the storage sized at the start of the sweep.
  if (keep_ && kept_.size() < kept_.capacity()) kept_.push_back(export_point(point));
}

}  // namespace velmor::exports
