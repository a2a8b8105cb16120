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

#include "coupler/driver/run_analysis.hpp"
#include "coupler/export/export_observer.hpp"
#include "coupler/export/svg_plot.hpp"

namespace velmor::exports {
namespace {

namespace fs = std::filesystem;

// The run's own files, which no extra output may overwrite.
constexpr const char* RUN_FILES[] = {"vlmdat.dat", "vlms.dat", "vlms_db.dat"};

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
    return ec ? std::string("vlmdat.dat") : (here / "vlmdat.dat").string();
  }
  return (fs::path(request.directory) / "vlmdat.dat").lexically_normal().string();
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

std::string list_of(const std::vector<Output*>& outputs) {
  std::string names;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (i > 0) names += i + 1 == outputs.size() ? " and " : ", ";
    names += *outputs[i]->path;
  }
  return names;
}

// What the extra outputs hold after a run that ended before its last point.
void report_early_end(const ExportObserver& observer, const std::vector<Output*>& outputs, std::ostream& errors) {
  if (outputs.empty()) return;
  if (!observer.sweep_started()) {
    errors << "velmor: the run ended before the sweep: " << list_of(outputs) << " hold no points\n";
    return;
  }
  const long long expected = reported_point_count(observer.summary().plan);
  if (observer.points_reported() >= expected) return;
  errors << "velmor: the run ended after " << observer.points_reported() << " of " << expected
         << " points: " << list_of(outputs) << " hold only the points reported\n";
}

}  // namespace

int run_with_exports(const ExportRequest& request, std::ostream& errors) {
  Output touchstone{"Touchstone", &request.touchstone_path, {}};
  Output csv{"CSV", &request.csv_path, {}};
  Output plot{"plot", &request.plot_path, {}};
  std::vector<Output*> outputs;
  for (Output* o : {&touchstone, &csv, &plot}) {
    if (!o->path->empty()) outputs.push_back(o);
  }

  int directory_fd = AT_FDCWD;
  if (!request.directory.empty()) {
    directory_fd = open(request.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_fd < 0) {
      errors << "velmor: cannot open the folder " << request.directory << ": " << std::strerror(errno) << "\n";
      return USAGE_STATUS;
    }
  }
  const auto close_folder = [&] {
    if (directory_fd != AT_FDCWD) close(directory_fd);
  };

  if (const auto problem = clash(request, outputs)) {
    errors << "velmor: " << *problem << "\n";
    close_folder();
    return USAGE_STATUS;
  }
  for (Output* o : outputs) {
    o->stream.open(*o->path, std::ios::binary | std::ios::trunc);
    if (!o->stream) {
      errors << "velmor: cannot create the " << o->what << " file " << *o->path << ": " << std::strerror(errno) << "\n";
      close_folder();
      return USAGE_STATUS;
    }
  }

  ExportStreams streams;
  streams.touchstone = touchstone.path->empty() ? nullptr : &touchstone.stream;
  streams.touchstone_format = request.touchstone_format;
  streams.csv = csv.path->empty() ? nullptr : &csv.stream;
  streams.keep_points = !plot.path->empty();
  const auto observer = std::make_unique<ExportObserver>(streams, description_path(request));

  records::RunStreams run_streams;
  run_streams.directory_fd = directory_fd;
  int status = run_analysis(run_streams, observer.get());
  close_folder();

  if (streams.keep_points && observer->sweep_started()) {
    if (observer->kept_all_points()) {
      write_svg_plot(plot.stream, observer->summary(), observer->description_path(), observer->kept_points());
    } else {
      errors << "velmor: the sweep has more points than a plot holds (" << MAX_PLOT_POINTS << "): " << *plot.path
             << " is left empty\n";
    }
  }
  report_early_end(*observer, outputs, errors);

  for (Output* o : outputs) {
    o->stream.close();
    if (o->stream.fail()) {
      errors << "velmor: could not write the " << o->what << " file " << *o->path << "\n";
      if (status == 0) status = 1;
    }
  }
  return status;
}

}  // namespace velmor::exports
