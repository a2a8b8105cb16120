#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "coupler/records/engine.hpp"

namespace velmor::records {
namespace detail {
namespace {

// Number in the failure reports of a file that cannot be opened, read or written.
constexpr int OPEN_FAILURE = 6400;
constexpr int READ_FAILURE = 6500;
constexpr int WRITE_FAILURE = 6600;
constexpr int RECORD_TOO_LONG = 6601;

// Writes every byte; false, with errno set, when the descriptor takes no more.
bool write_all(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// The failure report of a file the system would not open, read or write, with its reason.
void fail_file(RecordEngine& engine, int number, const char* action, const char* name, const char* verb, int error) {
  char description[160];
  std::snprintf(description, sizeof description, "cannot %s the file: %s", verb, std::strerror(error));
  engine.fail_run(number, action, name, description);
}

// Bytes reach a unit's buffer only while the run goes on: what a statement would write after a
// failure ended the run is dropped, exactly as if the statement had stopped there.
void put_byte(RecordUnit& unit, char c) {
  if (unit.engine->closed()) return;
  if (unit.out_length == RecordUnit::OUT_CAPACITY && !flush_unit(unit)) return;
  unit.out[unit.out_length++] = c;
}

void put_bytes(RecordUnit& unit, const char* bytes, std::size_t length) {
  while (length > 0) {
    if (unit.engine->closed()) return;
    if (unit.out_length == RecordUnit::OUT_CAPACITY && !flush_unit(unit)) return;
    const std::size_t n = std::min(length, RecordUnit::OUT_CAPACITY - unit.out_length);
    std::memcpy(unit.out + unit.out_length, bytes, n);
    unit.out_length += n;
    bytes += n;
    length -= n;
  }
}

void put_file_char(RecordUnit& unit, char c) {
  if (unit.record_length >= FILE_RECORD_LIMIT) {
    unit.engine->fail_run(RECORD_TOO_LONG, "WRITE", unit.name, "record longer than 1024 characters");
    return;
  }
  ++unit.record_length;
  put_byte(unit, c);
}

// The console shows a record's first character only when it continues an open line;
// otherwise that character is carriage control and the record starts a new line.
void put_console_char(RecordUnit& unit, char c) {
  if (unit.record_started) {
    put_byte(unit, c);
    return;
  }
  unit.record_started = true;
  if (unit.continuing) {
    put_byte(unit, c);
  } else if (unit.newline_pending) {
    put_byte(unit, '\r');
    put_byte(unit, '\n');
  }
}

void put_char(RecordUnit& unit, char c) {
  if (unit.is_console()) {
    put_console_char(unit, c);
  } else {
    put_file_char(unit, c);
  }
}

bool refill(RecordUnit& unit) {
  if (unit.in_exhausted) return false;
  if (unit.in_position > 0) {
    const std::size_t left = unit.in_length - unit.in_position;
    std::memmove(unit.in, unit.in + unit.in_position, left);
    unit.in_length = left;
    unit.in_position = 0;
  }
  for (;;) {
    const ssize_t n = ::read(unit.fd, unit.in + unit.in_length, RecordUnit::IN_CAPACITY - unit.in_length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      unit.in_exhausted = true;
      fail_file(*unit.engine, READ_FAILURE, "READ", unit.name, "read", errno);
      return false;
    }
    if (n == 0) {
      unit.in_exhausted = true;
      return false;
    }
    unit.in_length += static_cast<std::size_t>(n);
    return true;
  }
}

RecordUnit* find_file(RecordEngine& engine, int number) {
  for (RecordUnit& u : engine.files) {
    if (u.connected() && u.number == number) return &u;
  }
  return nullptr;
}

// The name beside `name` for its replacement: ".vlms.dat.velmor-part-<process>-<n>".
void replacement_name(const char* name, int attempt, char (&out)[320]) {
  const char* slash = std::strrchr(name, '/');
  const int folder = slash == nullptr ? 0 : static_cast<int>(slash - name + 1);
  std::snprintf(out, sizeof out, "%.*s.%s.velmor-part-%ld-%d", folder, name, name + folder,
                static_cast<long>(::getpid()), attempt);
}

// Starts writing a file under a temporary name when it is a regular file, not a link, and the
// folder takes a new file; otherwise (a device, a link, a folder that refuses) the file is cut
// and written in place, as it always was. True when the replacement was started.
bool start_replacement(RecordUnit& unit) {
  const int dir = unit.engine->streams.directory_fd;
  struct stat info {};
  if (::fstatat(dir, unit.name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return false;
  if (::fcntl(unit.fd, F_GETFL) < 0 || (::fcntl(unit.fd, F_GETFL) & O_ACCMODE) == O_RDONLY) return false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char temporary[320];
    replacement_name(unit.name, attempt, temporary);
    const int fd = ::openat(dir, temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(unit.fd);
      unit.fd = fd;
      std::memcpy(unit.replacement, temporary, sizeof temporary);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Closes the file; a replacement takes the file's name. The system's cause if that failed, else 0.
int close_file(RecordUnit& unit) {
  int cause = 0;
  if (::close(unit.fd) != 0 && errno != EINTR) cause = errno;
  unit.fd = -1;
  if (unit.replacement[0] == '\0') return cause;
  const int dir = unit.engine->streams.directory_fd;
  if (cause == 0 && ::renameat(dir, unit.replacement, dir, unit.name) != 0) cause = errno;
  if (cause != 0) ::unlinkat(dir, unit.replacement, 0);
  unit.replacement[0] = '\0';
  return cause;
}

void disconnect(RecordUnit& unit) {
  flush_unit(unit);
  if (const int cause = close_file(unit); cause != 0) {
    fail_file(*unit.engine, WRITE_FAILURE, "WRITE", unit.name, "write", cause);
  }
}

// A unit's name for a report, kept when the unit is reused.
void name_unit(RecordUnit& unit, const char* name) { std::snprintf(unit.name, sizeof unit.name, "%s", name); }

}  // namespace

void append_text(RecordUnit& unit, const char* text, std::size_t length) {
  if (length == 0) return;
  int& owed = unit.engine->pending_blanks;
  while (owed > 0) {
    --owed;
    put_char(unit, ' ');
  }
  // Past the first character of a console record, and within a file record's limit, the
  // characters go to the buffer as they are: copied in runs, the buffer written out whenever
  // it is full, exactly where one character at a time would write it.
  if (unit.is_console()) {
    if (!unit.record_started) {
      put_console_char(unit, *text++);
      --length;
    }
  } else {
    const std::size_t room = static_cast<std::size_t>(FILE_RECORD_LIMIT - std::min(unit.record_length, FILE_RECORD_LIMIT));
    const std::size_t run = std::min(length, room);
    unit.record_length += static_cast<int>(run);
    put_bytes(unit, text, run);
    text += run;
    length -= run;
  }
  for (std::size_t i = 0; i < length; ++i) put_char(unit, text[i]);
}

void end_record(RecordUnit& unit) {
  if (!unit.is_console()) {
    put_byte(unit, '\r');
    put_byte(unit, '\n');
    unit.record_length = 0;
    return;
  }
  if (!unit.record_started) put_console_char(unit, ' ');  // an empty record shows as one blank
  unit.newline_pending = true;
  unit.continuing = false;
  unit.record_started = false;
  if (unit.engine->console_is_terminal || &unit == &unit.engine->error_unit) flush_unit(unit);
}

bool flush_unit(RecordUnit& unit) {
  if (unit.out_length == 0 || !unit.connected()) return true;
  if (unit.engine->closed()) return false;  // what the run left buffered waits for finish()
  if (!unit.is_console() && !unit.cut_done) {
    unit.cut_done = true;
    if (!start_replacement(unit) && ::ftruncate(unit.fd, 0) != 0 && errno != EINVAL) {
      unit.out_length = 0;
      fail_file(*unit.engine, WRITE_FAILURE, "WRITE", unit.name, "write", errno);
      return false;
    }
    ::lseek(unit.fd, 0, SEEK_SET);
  }
  const std::size_t length = unit.out_length;
  unit.out_length = 0;
  if (write_all(unit.fd, unit.out, length)) return true;
  const int error = errno;
  if (&unit == &unit.engine->error_unit) return true;  // nothing more can be done about it
  if (unit.is_console()) {
    // The run goes on (its result files may still be written) and ends with a report.
    if (unit.engine->console_write_error == 0) unit.engine->console_write_error = error;
    return true;
  }
  if (unit.replacement[0] != '\0') {
    // A record cut by a full disk is not to take the file's name: the file stays as it was.
    ::unlinkat(unit.engine->streams.directory_fd, unit.replacement, 0);
    unit.replacement[0] = '\0';
  }
  fail_file(*unit.engine, WRITE_FAILURE, "WRITE", unit.name, "write", error);
  return false;
}

void console_raw(RecordEngine& engine, const char* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) put_byte(engine.console_unit, bytes[i]);
}

int peek_byte(RecordUnit& unit, std::size_t ahead) {
  if (unit.engine->ended()) return END_OF_FILE;  // a read after the end delivers nothing
  while (unit.in_position + ahead >= unit.in_length) {
    if (!refill(unit)) return END_OF_FILE;
  }
  return static_cast<unsigned char>(unit.in[unit.in_position + ahead]);
}

void consume_byte(RecordUnit& unit) {
  const int c = peek_byte(unit);
  if (c == END_OF_FILE) return;
  ++unit.in_position;
  if (c == '\n') {
    ++unit.lines_consumed;
    unit.record_has_bytes = false;
  } else {
    unit.record_has_bytes = true;
  }
}

bool at_line_end(RecordUnit& unit) {
  const int c = peek_byte(unit);
  if (c == '\n') return true;
  if (c != '\r') return false;
  const int next = peek_byte(unit, 1);
  return next == '\n' || next == END_OF_FILE;
}

void consume_line_end(RecordUnit& unit) {
  if (peek_byte(unit) == '\r') consume_byte(unit);
  if (peek_byte(unit) == '\n') consume_byte(unit);
}

void skip_record(RecordUnit& unit) {
  for (;;) {
    const int c = peek_byte(unit);
    if (c == END_OF_FILE) return;
    consume_byte(unit);
    if (c == '\n') return;
  }
}

}  // namespace detail

RecordEngine::RecordEngine(const RunStreams& run_streams) : streams(run_streams) {
  for (RecordUnit& u : files) {
    u.kind = RecordUnit::Kind::file;
    u.engine = this;
  }
  console_unit.kind = RecordUnit::Kind::console;
  console_unit.engine = this;
  console_unit.fd = streams.console_fd;
  std::strcpy(console_unit.name, "CON");
  error_unit.kind = RecordUnit::Kind::console;
  error_unit.engine = this;
  error_unit.fd = streams.error_fd;
  std::strcpy(error_unit.name, "ERR");
  console_is_terminal = ::isatty(streams.console_fd) == 1;
}

RecordEngine::~RecordEngine() {
  // A run that did not finish leaves the files as they were: a replacement is dropped.
  for (RecordUnit& u : files) {
    if (!u.connected()) continue;
    ::close(u.fd);
    if (u.replacement[0] != '\0') ::unlinkat(streams.directory_fd, u.replacement, 0);
  }
}

bool RecordEngine::finish() {
  using namespace detail;
  finishing_ = true;
  // The line of a record on the error stream ends before any report that may follow it.
  if (error_unit.newline_pending) {
    for (const char c : {'\r', '\n'}) error_unit.out[error_unit.out_length++] = c;  // empty: flushed at each end
    error_unit.newline_pending = false;
  }
  flush_unit(error_unit);
  bool all_written = true;
  for (RecordUnit& u : files) {
    if (!u.connected()) continue;
    if (!flush_unit(u)) all_written = false;  // a failing write reports through fail_run
    if (const int cause = close_file(u); cause != 0) {
      char description[160];
      std::snprintf(description, sizeof description, "cannot write the file: %s", std::strerror(cause));
      write_failure_report("F6600", "WRITE", u.name, description);
      all_written = false;
    }
  }
  if (console_unit.newline_pending) console_raw(*this, "\r\n", 2);
  flush_unit(console_unit);
  if (console_write_error != 0) {
    char description[160];
    std::snprintf(description, sizeof description, "cannot write the console: %s", std::strerror(console_write_error));
    write_failure_report("F6600", "WRITE", console_unit.name, description);
    all_written = false;
  }
  return all_written;
}

void RecordEngine::write_failure_report(const char* code, const char* action, const char* name,
                                        const char* description) {
  detail::flush_unit(console_unit);
  detail::flush_unit(error_unit);
  std::string report = std::string("\r\nrun-time error ") + code + ": " + action;
  if (name != nullptr) report += std::string("(") + name + ")";
  report += std::string("\r\n- ") + description + "\r\n";
  // Nothing more can be done when the error stream itself cannot be written.
  detail::write_all(streams.error_fd, report.data(), report.size());
}

namespace {

// A line of its own on the error stream, after the line of its last record.
void write_error_line(RecordEngine& engine, const std::string& prefix, const std::string& text) {
  if (engine.closed()) return;
  detail::flush_unit(engine.error_unit);
  std::string line = engine.error_unit.newline_pending ? "\r\n" : "";
  engine.error_unit.newline_pending = false;
  line += prefix + text + "\r\n";
  detail::write_all(engine.streams.error_fd, line.data(), line.size());
}

}  // namespace

void RecordEngine::error_line(const std::string& text) { write_error_line(*this, "- ", text); }

void RecordEngine::warning_line(const std::string& text) { write_error_line(*this, "velmor: ", text); }

RecordUnit& RecordEngine::open_unit(int number, const char* name) {
  using namespace detail;
  if (RecordUnit* existing = find_file(*this, number)) disconnect(*existing);
  RecordUnit* slot = nullptr;
  for (RecordUnit& u : files) {
    if (!u.connected()) {
      slot = &u;
      break;
    }
  }
  // A unit that could not be opened is one connected to nothing, its name kept for reports.
  const auto unopened = [&]() -> RecordUnit& {
    unconnected = RecordUnit{};
    unconnected.kind = RecordUnit::Kind::file;
    unconnected.engine = this;
    unconnected.number = number;
    name_unit(unconnected, name);
    return unconnected;
  };
  if (ended_) return unopened();
  if (slot == nullptr) {
    fail_run(OPEN_FAILURE, "OPEN", name, "too many files connected");
    return unopened();
  }
  const int dir = streams.directory_fd;
  int fd = ::openat(dir, name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    // A file that is only read may be read-only. When that fails as well, the first refusal is
    // the cause (a read-only folder refuses the creation; the read then finds no file).
    const int cause = errno;
    if (cause == EACCES || cause == EROFS || cause == EPERM) fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      fail_file(*this, OPEN_FAILURE, "OPEN", name, "open", cause);
      return unopened();
    }
  }
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    fail_run(OPEN_FAILURE, "OPEN", name, "cannot open the file: it is a folder");
    return unopened();
  }
  *slot = RecordUnit{};
  slot->kind = RecordUnit::Kind::file;
  slot->engine = this;
  slot->number = number;
  slot->fd = fd;
  name_unit(*slot, name);
  return *slot;
}

core::Status RecordEngine::close_unit(int number) {
  if (RecordUnit* unit = detail::find_file(*this, number)) detail::disconnect(*unit);
  return status();
}

}  // namespace velmor::records
