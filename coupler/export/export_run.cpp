#include "coupler/export/export_run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "coupler/core/file_names.hpp"
#include "coupler/driver/run_analysis.hpp"
#include "coupler/export/converged_files.hpp"
#include "coupler/export/export_observer.hpp"
#include "coupler/export/svg_plot.hpp"

namespace velmor::exports {
namespace {

namespace fs = std::filesystem;

// The run's own files, which no extra output may overwrite.
constexpr const char* RUN_FILES[] = {core::file_names::legacy_description, core::file_names::linear_results,
                                      core::file_names::db_results};

struct Output {
  const char* what;
  const std::string* path;
  std::ofstream stream;
};

fs::path folder_of(const ExportRequest& request) {
  return request.directory.empty() ? fs::path(".") : fs::path(request.directory);
}

// How the plot and the Touchstone comments name the description.
std::string description_path(const ExportRequest& request) {
  if (request.directory.empty()) {
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    return ec ? std::string(core::file_names::legacy_description) : (here / core::file_names::legacy_description).string();
  }
  return (fs::path(request.directory) / core::file_names::legacy_description).lexically_normal().string();
}

fs::path resolved(const fs::path& p) {
  std::error_code ec;
  const fs::path r = fs::weakly_canonical(fs::absolute(p, ec), ec);
  return ec ? p.lexically_normal() : r;
}

// An extra output that would overwrite one of the run's files or another extra output.
std::optional<std::string> clash(const ExportRequest& request, const std::vector<Output*>& outputs) {
  std::vector<std::pair<fs::path, std::string>> taken;
  for (const char* name : RUN_FILES) taken.emplace_back(resolved(folder_of(request) / name), "the run's " + std::string(name));
  for (const Output* o : outputs) {
    const fs::path p = resolved(*o->path);
    for (const auto& [path, owner] : taken) {
      if (p == path) return "the " + std::string(o->what) + " file " + *o->path + " would overwrite " + owner;
    }
    taken.emplace_back(p, "the " + std::string(o->what) + " file");
  }
  return std::nullopt;
}

// "a", "a and b", "a, b and c", with the verb that goes with them.
std::string files_hold(const std::vector<std::string>& files) {
  std::string names;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i > 0) names += i + 1 == files.size() ? " and " : ", ";
    names += files[i];
  }
  return names + (files.size() == 1 ? " holds" : " hold");
}

}  // namespace

std::string early_end_note(const ExportObserver& observer, const std::vector<std::string>& files) {
  if (files.empty()) return "";
  if (!observer.sweep_started()) return "velmor: the run ended before the sweep: " + files_hold(files) + " no points\n";
  const long long expected = reported_point_count(observer.summary().plan);
  if (observer.points_reported() >= expected) return "";
  return "velmor: the run ended after " + std::to_string(observer.points_reported()) + " of " +
         std::to_string(expected) + " points: " + files_hold(files) + " only the points reported\n";
}

namespace {

// Creates every requested file, or says why one cannot be.
bool open_outputs(const ExportRequest& request, const std::vector<Output*>& outputs, std::ostream& errors) {
  if (const auto problem = clash(request, outputs)) {
    errors << "velmor: " << *problem << "\n";
    return false;
  }
  for (Output* o : outputs) {
    o->stream.open(*o->path, std::ios::binary | std::ios::trunc);
    if (!o->stream) {
      errors << "velmor: cannot create the " << o->what << " file " << *o->path << ": " << std::strerror(errno) << "\n";
      return false;
    }
  }
  return true;
}

void write_plot(const ExportObserver& observer, Output& plot, std::ostream& errors) {
  if (!observer.sweep_started()) return;
  if (!observer.kept_all_points()) {
    errors << "velmor: the sweep has more points than a plot holds (" << MAX_PLOT_POINTS << "): " << *plot.path
           << " is left empty\n";
    return;
  }
  write_svg_plot(plot.stream, observer.summary(), observer.description_path(), observer.kept_points());
}

// Closes every file; false if one could not be written in full.
bool close_outputs(const std::vector<Output*>& outputs, std::ostream& errors) {
  bool written = true;
  for (Output* o : outputs) {
    o->stream.close();
    if (o->stream.fail()) {
      errors << "velmor: could not write the " << o->what << " file " << *o->path << "\n";
      written = false;
    }
  }
  return written;
}

}  // namespace

int run_with_exports(const ExportRequest& request, std::ostream& errors) {
  Output touchstone{"Touchstone", &request.touchstone_path, {}};
  Output csv{"CSV", &request.csv_path, {}};
  Output plot{"plot", &request.plot_path, {}};
  std::vector<Output*> outputs;
  std::vector<std::string> names;
  for (Output* o : {&touchstone, &csv, &plot}) {
    if (o->path->empty()) continue;
    outputs.push_back(o);
    names.push_back(*o->path);
  }

  int directory_fd = AT_FDCWD;
  if (!request.directory.empty()) {
    directory_fd = open(request.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_fd < 0) {
      errors << "velmor: cannot open the folder " << request.directory << ": " << std::strerror(errno) << "\n";
      return USAGE_STATUS;
    }
  }
  if (!open_outputs(request, outputs, errors)) {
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
    converged.threads = request.threads;
    converged.on_rung = request.on_rung;
    converged.on_point = request.on_point;
    converged.on_sweep_end = request.on_sweep_end;
    const auto outcome = std::make_unique<ConvergedOutcome>();
    int status = run_converged_analysis(run_streams, converged, *outcome);
    if (directory_fd != AT_FDCWD) close(directory_fd);
    if (outcome->swept) {
      const std::string path = description_path(request);
      if (!touchstone.path->empty()) {
        write_converged_touchstone(touchstone.stream, *outcome, path, request.touchstone_format);
      }
      if (!csv.path->empty()) write_converged_csv(csv.stream, *outcome);
      if (!plot.path->empty()) write_converged_plot(plot.stream, *outcome, path);
    } else if (!names.empty()) {
      errors << "velmor: the run ended before the sweep: " << files_hold(names) << " no points\n";
    }
    if (!close_outputs(outputs, errors) && status == 0) status = 1;
    return status;
  }

  ExportStreams streams;
  streams.touchstone = touchstone.path->empty() ? nullptr : &touchstone.stream;
  streams.touchstone_format = request.touchstone_format;
  streams.csv = csv.path->empty() ? nullptr : &csv.stream;
  streams.keep_points = !plot.path->empty();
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
  int status = run_analysis(run_streams, &both, request.threads);
  if (directory_fd != AT_FDCWD) close(directory_fd);

  if (streams.keep_points) write_plot(*observer, plot, errors);
  errors << early_end_note(*observer, names);
  if (!close_outputs(outputs, errors) && status == 0) status = 1;
  return status;
}

}  // namespace velmor::exports
