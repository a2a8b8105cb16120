#include "coupler/export/export_observer.hpp"

#include <new>
#include <utility>

#include "coupler/export/csv_file.hpp"

namespace velmor::exports {

ExportObserver::ExportObserver(const ExportStreams& streams, std::string description_path)
    : streams_(streams), description_path_(std::move(description_path)) {}

void ExportObserver::on_sweep_start(const CouplerDescription& d, const ModeCounts& counts, const SweepPlan& plan) {
  summary_ = {d, counts, plan};
  sweep_started_ = true;
  if (streams_.touchstone != nullptr) {
    write_touchstone_header(*streams_.touchstone, summary_, description_path_, streams_.touchstone_format);
  }
  if (streams_.csv != nullptr) write_csv_header(*streams_.csv);

  const long long count = reported_point_count(plan);
  keep_ = streams_.keep_points && count <= MAX_PLOT_POINTS;
  if (!keep_) return;
  try {
    kept_.reserve(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    keep_ = false;  // no room: the plot is left out
  }
}

void ExportObserver::on_point(const ReportedPoint& point) {
  const ExportPoint e = export_point(point);
  ++points_reported_;
  if (streams_.touchstone != nullptr) write_touchstone_point(*streams_.touchstone, e, streams_.touchstone_format);
  if (streams_.csv != nullptr) write_csv_row(*streams_.csv, e);
  // Never beyond the storage sized at the start of the sweep.
  if (keep_ && kept_.size() < kept_.capacity()) kept_.push_back(e);
}

}  // namespace velmor::exports
