/*
 * Runs one analysis and puts its extra output files in place only when it is over. The order is
 * fixed: open the folder, register and open the outputs, run, fill in what needs the whole sweep,
 * then commit or abandon. With an accuracy set, the converged branch writes its files from the
 * finished outcome; otherwise an ExportObserver writes rows while the legacy run reports points,
 * and the plot follows at the end. An Outputs object carries the file set, the slots and the names
 * from step to step.
 */
#include "coupler/export/export_run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "coupler/core/file_names.hpp"
#include "coupler/driver/run_analysis.hpp"
#include "coupler/export/converged_files.hpp"
#include "coupler/export/export_observer.hpp"
#include "coupler/export/svg_plot.hpp"
#include "coupler/output/file_set.hpp"

namespace velmor::exports {
namespace {

namespace fs = std::filesystem;

// The run's own files, which no extra output may overwrite.
constexpr const char* RUN_FILES[] = {core::file_names::legacy_description, core::file_names::linear_results,
                                      core::file_names::db_results};

fs::path folder_of(const ExportRequest& request) {
  return request.directory.empty() ? fs::path(".") : fs::path(request.directory);
}

// How the plot and the Touchstone comments name the description.
std::string description_path(const ExportRequest& request) {
  if (!request.description_name.empty()) return request.description_name;
  if (request.directory.empty()) {
    // The error_code overload does not throw; if the current folder cannot be found, the bare file
    // name is used.
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    return ec ? std::string(core::file_names::legacy_description) : (here / core::file_names::legacy_description).string();
  }
  // lexically_normal works on the text alone, so a folder "runs/../a" becomes "a" without a look
  // at the disk, and symbolic links stay unresolved.
  return (fs::path(request.directory) / core::file_names::legacy_description).lexically_normal().string();
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& files) {
  std::string names;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i > 0) names += i + 1 == files.size() ? " and " : ", ";
    names += files[i];
  }
  return names;
}

// The same with the verb that goes with them.
std::string files_hold(const std::vector<std::string>& files) {
  return listed(files) + (files.size() == 1 ? " holds" : " hold");
}

}  // namespace

// Tells three cases apart: no outputs or a full sweep gives an empty text, a run that never
// reached the sweep says the files hold no points, and a short one gives the count, such as 37 of
// 101 points.
std::string early_end_note(const ExportObserver& observer, const std::vector<std::string>& files) {
  if (files.empty()) return "";
  if (!observer.sweep_started()) return "velmor: the run ended before the sweep: " + files_hold(files) + " no points\n";
  const long long expected = reported_point_count(observer.summary().plan);
  if (observer.points_reported() >= expected) return "";
  return "velmor: the run ended after " + std::to_string(observer.points_reported()) + " of " +
         std::to_string(expected) + " points: " + files_hold(files) + " only the points reported\n";
}

namespace {

// The files asked for, each written under a temporary name and renamed when complete; none may
// take the name of one of the run's own files or of an input named by another option.
struct Outputs {
  output::FileSet files;
  // Each slot is the index that FileSet gave the file, or empty if that output was not asked for.
  std::optional<std::size_t> touchstone, csv, plot;
  std::vector<std::string> names;
};

// False means the cause is already on `errors` and the run must not start. The run's own files and
// the protected ones are registered before the outputs are added and opened, so that a clash comes
// out here, before anything has been computed.
bool prepare_outputs(const ExportRequest& request, Outputs& o, std::ostream& errors) {
  for (const char* name : RUN_FILES) {
    o.files.protect((folder_of(request) / name).string(), "the run's " + std::string(name));
  }
  for (const auto& [path, owner] : request.protected_files) o.files.protect(path, owner);
  const std::pair<const char*, const std::string*> asked[] = {
      {"Touchstone", &request.touchstone_path}, {"CSV", &request.csv_path}, {"plot", &request.plot_path}};
  // Runs parallel to `asked`: entry i of both must name the same output, or a file would get
  // another one's contents.
  std::optional<std::size_t>* slots[] = {&o.touchstone, &o.csv, &o.plot};
  for (std::size_t i = 0; i < 3; ++i) {
    if (asked[i].second->empty()) continue;
    auto added = o.files.add(asked[i].first, *asked[i].second);
    if (!added) {
      errors << "velmor: " << added.error().message << "\n";
      return false;
    }
    *slots[i] = *added;
    o.names.push_back(*asked[i].second);
  }
  if (auto opened = o.files.open(); !opened) {
    errors << "velmor: " << opened.error().message << "\n";
    return false;
  }
  return true;
}

void write_plot(const ExportObserver& observer, std::ostream& plot, const std::string& path, std::ostream& errors) {
  if (!observer.sweep_started()) return;
  if (!observer.kept_all_points()) {
    errors << "velmor: the sweep has more points than a plot holds (" << MAX_PLOT_POINTS << "): " << path
           << " is left empty\n";
    return;
  }
  write_svg_plot(plot, observer.summary(), observer.description_path(), observer.kept_points());
}

// Puts every file in place; false (with the cause) if one could not be written in full. After
// an interrupt nothing is put in place: a file of part of a sweep under a header that names the
// whole would pass for a whole one.
bool commit_outputs(const ExportRequest& request, Outputs& o, std::ostream& errors) {
  if (request.cancel != nullptr && request.cancel->requested()) {
    o.files.abandon();
    if (!o.names.empty()) errors << "velmor: interrupted: " << listed(o.names) << " not written\n";
    // An interrupt counts as success here, so the caller leaves the run's own exit status as it
    // is.
    return true;
  }
  if (auto committed = o.files.commit(); !committed) {
    errors << "velmor: " << committed.error().message << "\n";
    return false;
  }
  return true;
}

}  // namespace

int run_with_exports(const ExportRequest& request, std::ostream& errors) {
  Outputs o;
  const std::vector<std::string>& names = o.names;
  // AT_FDCWD stands for the current folder in openat-style calls; it is no open descriptor, so it
  // is skipped wherever the folder is closed.
  int directory_fd = AT_FDCWD;
  if (!request.directory.empty()) {
    // O_DIRECTORY makes the open fail on a plain file, and O_CLOEXEC keeps the descriptor from
    // passing to a program started with exec.
    directory_fd = open(request.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_fd < 0) {
      errors << "velmor: cannot open the folder " << request.directory << ": " << std::strerror(errno) << "\n";
      return USAGE_STATUS;
    }
  }
  if (!prepare_outputs(request, o, errors)) {
    if (directory_fd != AT_FDCWD) close(directory_fd);
    return USAGE_STATUS;
  }

  if (request.accuracy) {
    records::RunStreams run_streams;
    run_streams.directory_fd = directory_fd;
    ConvergedRequest converged;
    converged.tolerance = *request.accuracy;
    converged.max_density = request.max_density;
    converged.engine = request.engine;
    converged.wall_loss = request.wall_loss;
    converged.threads = request.threads;
    converged.on_rung = request.on_rung;
    converged.on_point = request.on_point;
    converged.on_sweep_end = request.on_sweep_end;
    converged.cancel = request.cancel;
    const auto outcome = std::make_unique<ConvergedOutcome>();
    int status = run_converged_analysis(run_streams, converged, *outcome);
    if (directory_fd != AT_FDCWD) close(directory_fd);
    // `swept` decides whether there are results to write. The notice in the other branch is held
    // back after an interrupt, since commit_outputs then reports the files as not written.
    if (outcome->swept) {
      const std::string path = description_path(request);
      if (o.touchstone) {
        write_converged_touchstone(o.files.stream(*o.touchstone), *outcome, path, request.touchstone_format,
                                   request.plane);
      }
      if (o.csv) write_converged_csv(o.files.stream(*o.csv), *outcome, request.plane);
      if (o.plot) write_converged_plot(o.files.stream(*o.plot), *outcome, path, request.plane);
    } else if (!names.empty() && !(request.cancel != nullptr && request.cancel->requested())) {
      errors << "velmor: the run ended before the sweep: " << files_hold(names) << " no points\n";
    }
    // A failed commit turns only a status of 0 into 1, so the run's own failure code is kept.
    if (!commit_outputs(request, o, errors) && status == 0) status = 1;
    return status;
  }

  ExportStreams streams;
  // The observer writes rows straight to these streams during the run, so o.files must stay alive
  // and uncommitted until the run returns.
  streams.touchstone = o.touchstone ? &o.files.stream(*o.touchstone) : nullptr;
  streams.touchstone_format = request.touchstone_format;
  streams.plane = request.plane;
  streams.csv = o.csv ? &o.files.stream(*o.csv) : nullptr;
  streams.keep_points = o.plot.has_value();
  const auto observer = std::make_unique<ExportObserver>(streams, description_path(request));
  // The exports and, if asked for, the progress line, told of the same points.
  class BothObservers final : public PointObserver {
   public:
    BothObservers(PointObserver& first, PointObserver* second) : first_(first), second_(second) {}
    void on_sweep_start(const CouplerDescription& d, const ModeCounts& c, const SweepPlan& p) override {
      first_.on_sweep_start(d, c, p);
      if (second_ != nullptr) second_->on_sweep_start(d, c, p);
    }
    void on_point(const ReportedPoint& point) override {
      first_.on_point(point);
      if (second_ != nullptr) second_->on_point(point);
    }

   private:
    PointObserver& first_;
    PointObserver* second_;
  } both(*observer, request.progress);

  records::RunStreams run_streams;
  run_streams.directory_fd = directory_fd;
  int status = run_analysis(run_streams, &both, request.threads, request.cancel);
  if (directory_fd != AT_FDCWD) close(directory_fd);

  const bool interrupted = request.cancel != nullptr && request.cancel->requested();
  // The plot comes after the run because its axes need the whole sweep, and before the commit
  // because it still needs the open stream.
  if (o.plot && !interrupted) write_plot(*observer, o.files.stream(*o.plot), request.plot_path, errors);
  if (!interrupted) errors << early_end_note(*observer, names);
  if (!commit_outputs(request, o, errors) && status == 0) status = 1;
  return status;
}

}  // namespace velmor::exports
