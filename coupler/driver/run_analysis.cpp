#include "coupler/driver/run_analysis.hpp"

#include "coupler/driver/description_checks.hpp"
#include "coupler/driver/description_input.hpp"
#include "coupler/driver/frequency_sweep.hpp"
#include "coupler/driver/record_formats.hpp"
#include "coupler/driver/run_stores.hpp"
#include "coupler/driver/run_units.hpp"
#include "coupler/legacy/network_assembly.hpp"
#include "coupler/records/records.hpp"

#include <memory>

namespace velmor {
namespace {

using records::console;
using records::write_formatted;

// The mode counts to the console and to "vlms_db.dat" ("vlms.dat" receives neither).
void write_mode_counts(const RunUnits& units, const ModeCounts& counts) {
  for (records::RecordUnit* unit : {&console(), units.db_results}) {
    write_formatted(*unit, formats::BRANCH_MODES, {counts.branch_modes});
  }
  for (records::RecordUnit* unit : {&console(), units.db_results}) {
    write_formatted(*unit, formats::PORT_MODES, {counts.section_modes[0]});
  }
}

void write_column_headers(const RunUnits& units) {
  write_formatted(*units.db_results, formats::DB_HEADER);
  write_formatted(console(), formats::DB_HEADER);
  write_formatted(*units.linear_results, formats::LINEAR_HEADER);
}

void write_end_of_run() {
  write_formatted(console(), formats::CLOSING_MESSAGE);
  records::close_unit(DB_RESULTS_UNIT);
  records::close_unit(LINEAR_RESULTS_UNIT);
  records::stop_run();
}

}  // namespace

void analyse_coupler(RunStores& stores) {
  const RunUnits units = open_run_units();
  write_everywhere(units, formats::BANNER);
  write_everywhere(units, formats::FIGURE);

  CouplerDescription d;
  read_description(units, d);
  check_geometry(d);
  const FieldModel fm = make_field_model(d.a);
  check_band(fm, d);
  check_point_count(d);

  const ModeCounts counts = derive_mode_counts(d);
  write_mode_counts(units, counts);
  check_mode_counts(d, counts);
  write_formatted(console(), formats::IN_PROGRESS);
  write_column_headers(units);

  CouplerNetwork network(fm, d, counts, stores.assembly);
  SweepPlan plan = plan_sweep(fm, d);
  if (stores.max_points > 0 && plan.point_count > stores.max_points) plan.point_count = stores.max_points;
  if (stores.observer != nullptr) stores.observer->on_sweep_start(d, counts, plan);
  ReportState report;
  report.units = &units;
  report.pi = fm.pi;
  report.observer = stores.observer;
  sweep_band(plan, stores.network != nullptr ? *stores.network : network, report);

  write_end_of_run();
}

int run_analysis() {
  const auto stores = std::make_unique<RunStores>();
  return records::run_program([&] { analyse_coupler(*stores); });
}

int run_analysis(const records::RunStreams& streams, PointObserver* observer) {
  const auto stores = std::make_unique<RunStores>();
  stores->observer = observer;
  return records::run_program([&] { analyse_coupler(*stores); }, streams);
}

}  // namespace velmor
