#pragma once
// The record engine of one run: its console unit, its file units and the blanks owed between
// write statements. A run owns one engine; engines of different runs share nothing, so runs
// can go on at the same time on different threads.
//
// A run ends once: by the orderly stop (stop_run) or by a failure report (a read, a write or an
// opening that failed, a floating-point fault). From then on the engine takes nothing more: no
// byte reaches a unit and no further report is written, and every statement returns the error
// the run ended with, which the caller passes up (core::Status) to the end of the run's body.

#include <array>
#include <string>

#include "coupler/core/error.hpp"
#include "coupler/core/floating_point_faults.hpp"
#include "coupler/records/record_unit.hpp"

namespace velmor::records {

inline constexpr int MAX_FILE_UNITS = 8;

// Where the console transcript and failure reports go (file descriptors) and the folder in
// which files are opened by name. The defaults are standard output, standard error and the
// current directory. The engine neither opens nor closes these three.
struct RunStreams {
  int console_fd = 1;
  int error_fd = 2;
  int directory_fd = -100;  // AT_FDCWD
};

// What a caller can add to the report of a read that fails: a note on the records read so far
// (up to and including record `failing_record`, 1-based), such as a character that the
// reading rules take differently from what the writer of the file meant. Empty: nothing.
class ReadNotes {
 public:
  virtual std::string notes(const RecordUnit& unit, int failing_record) const = 0;

 protected:
  ~ReadNotes() = default;
};

class RecordEngine {
 public:
  // A clean engine: no file connected, console flags clear, nothing owed.
  explicit RecordEngine(const RunStreams& streams = {});
  // Disconnects every file still connected, without writing what it buffers (finish() writes).
  ~RecordEngine();
  RecordEngine(const RecordEngine&) = delete;
  RecordEngine& operator=(const RecordEngine&) = delete;

  // The console unit, connected for the whole run.
  RecordUnit& console() { return console_unit; }

  // The error stream as a unit with the console's carriage control, for a record that goes to
  // the error stream as well as to the console: the same text, its lines ended with CR LF.
  RecordUnit& error_stream() { return error_unit; }

  // Connects a file by name (in the run's folder). An existing file is opened for reading and
  // writing at its start; a missing one is created empty. A file that is then written is cut to
  // length zero at its first write; a file that is only read is never cut. A file that cannot
  // be opened ends the run with the failure report naming the system's reason (status() then
  // says so, and the unit returned is connected to nothing).
  RecordUnit& open_unit(int number, const char* name);

  // Writes out what is buffered and disconnects the unit; a unit not connected is left alone.
  // Error: the write failed (its report ends the run).
  core::Status close_unit(int number);

  // The orderly end: pending console line end, "Stop - Program terminated." and CR LF, exit
  // status `status` (0 after a complete run; 1 when the run stops before the end of its sweep,
  // for the reason `why`, which is returned). A floating-point fault raised and not yet reported
  // is reported instead (status 1, its error returned). Success only for status 0.
  core::Status stop_run(int status = 0, core::Error why = {});

  // Whether the run has ended, the status it ends with, and the error it ended with (success
  // while it goes on).
  bool ended() const { return ended_; }
  int exit_status() const { return exit_status_; }
  core::Status status() const { return ended_ ? core::Status(end_cause_) : core::Status(); }
  // Nothing more may be written: the run has ended and is not being finished.
  bool closed() const { return ended_ && !finishing_; }

  // Ends the line of the error stream's last record and writes "- ", text and CR LF there.
  void error_line(const std::string& text);
  // The same with "velmor: " in place of "- ": a line of its own, such as a warning.
  void warning_line(const std::string& text);

  // Failure report on the error stream in the form of a failed read or write, then the end of
  // the run with status 1. `action` is "READ", "WRITE" or "OPEN", `name` the file as it was
  // opened. Returns the error the run ended with (the first one, if it had ended already: then
  // nothing is written).
  core::Error fail_run(int number, const char* action, const char* name, const char* description);

  // If a floating-point fault flag is raised on this thread, ends the run with the report of
  // the fault: "M6101" invalid operation, "M6103" division by zero, "M6104" overflow, its
  // description ending with "<before> <value as E12.6><after>" when `before` is given (what was
  // being computed). Success when no flag is raised.
  core::Status check_floating_point(const char* before = nullptr, float value = 0.0f, const char* after = "");
  core::Error fail_floating_point(core::FloatingPointFault fault, const char* before = nullptr, float value = 0.0f,
                                  const char* after = "");

  // Closes every connected file (writing what it buffers), then writes a pending console line
  // end and sends the console's bytes. False when a file or the console could not be written
  // (each reported on the error stream).
  bool finish();

  // The failure report: CR LF, "run-time error ", code, ": ", action, "(", name, ")", CR LF,
  // "- ", description, CR LF. A null name leaves out the parenthesised file name. The
  // console's bytes are sent first, so that the two streams interleave as written.
  void write_failure_report(const char* code, const char* action, const char* name, const char* description);

  // State of the engine's own procedures (coupler/records); other code uses the members above.
  RunStreams streams;
  bool console_is_terminal = false;  // then every console record is shown as it ends
  int pending_blanks = 0;            // owed before the next character written to any unit
  int console_write_error = 0;       // errno of the first console write that failed, 0 if none
  RecordUnit console_unit;
  RecordUnit error_unit;
  const ReadNotes* read_notes = nullptr;  // asked for notes when a read fails, if set
  std::array<RecordUnit, MAX_FILE_UNITS> files;
  RecordUnit unconnected;  // what open_unit returns for a file it could not open

 private:
  void end(int status, core::Error cause);

  bool ended_ = false;
  bool finishing_ = false;  // finish() writes out what the run left buffered
  int exit_status_ = 0;
  core::Error end_cause_;
};

}  // namespace velmor::records
