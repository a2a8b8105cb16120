/*
 * Serves the design page over HTTP until SIGINT or SIGTERM arrives. The main thread parses the
 * options, blocks both signals, binds the port, builds the worker pool and the API on it, and
 * starts a listener thread. From then on it only waits for a signal, while the server's own
 * threads translate each request for the API and its answer back. The order matters: the signals
 * are blocked before any thread starts, the port is bound before the API learns its hosts, and the
 * server is stopped before the API is shut down.
 */
#include "app/serve_command.hpp"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "app/option_checks.hpp"
#include "coupler/core/parallel.hpp"
#include "coupler/serve/api.hpp"

namespace velmor::app {
namespace {

constexpr int usage_status = 2;
constexpr int default_port = 8765;
constexpr int request_threads = 4;  // connections served at once; the work itself runs on the pool

bool is_loopback(const std::string& address) {
  // Searching backwards from position 0 is a prefix test, so every address written with 127. in
  // front counts as loopback.
  return address == "127.0.0.1" || address == "localhost" || address == "::1" || address.rfind("127.", 0) == 0;
}

// The address the page is opened at: the loopback one wherever that reaches the server.
std::string page_host(const std::string& bind) {
  if (is_loopback(bind) || bind == "0.0.0.0" || bind == "::") return "127.0.0.1";
  // An IPv6 address has colons of its own, so it needs brackets to keep them apart from the port
  // in the URL.
  return bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
}

// Copies what the API needs into its own type, which keeps the HTTP library out of the API's
// interface. A header sent several times stays several entries.
serve::Request request_of(const httplib::Request& from) {
  serve::Request r;
  r.method = from.method;
  r.path = from.path;
  for (const auto& [name, value] : from.headers) r.headers.emplace_back(name, value);
  r.body = from.body;
  return r;
}

void fill(httplib::Response& to, const serve::Response& from) {
  to.status = from.status;
  to.set_content(from.body, from.content_type.c_str());
  // Keeps the browser from storing answers, so the page does not show the state of an earlier
  // request.
  to.set_header("Cache-Control", "no-store");
  to.set_header("X-Content-Type-Options", "nosniff");
  // A file name in the answer makes the browser save the body under that name instead of showing
  // it.
  if (!from.attachment.empty()) to.set_header("Content-Disposition", "attachment; filename=\"" + from.attachment + "\"");
}

}  // namespace

int run_serve_command(int argc, char** argv) {
  CLI::App cli("velmor serve: the design page of a coupler in the browser, served by this program on this machine:\n"
               "its dimensions with a drawing to scale and a live plot of the response, the design, tolerance and\n"
               "verify runs, and the files to hand over. The page is built into the program; nothing is fetched\n"
               "at run time and no file is written except on the page's explicit save (design.toml and vlmdat.dat\n"
               "into --dir).",
               "velmor serve");
  use_velmor_failure_message(cli, "velmor serve");
  std::string folder = ".";
  int port = default_port;
  std::string bind = "127.0.0.1";
  // Zero means not given; it cannot be typed, because the option's range starts at 1.
  int threads = 0;
  cli.add_option("--dir", folder, "Folder of the coupler: its design.toml, else vlmdat.dat, is the page's start, and a save "
                                  "writes there (default: the current folder)")
      ->check(CLI::ExistingDirectory)
      ->type_name("FOLDER");
  cli.add_option("--port", port, "TCP port to listen on; 0 picks a free one (default 8765)")->check(whole_in(0, 65535))->type_name("P");
  cli.add_option("--bind", bind, "Address to listen on (default 127.0.0.1, this machine only; another address lets other "
                                 "machines in and is warned of)")
      ->type_name("ADDR");
  cli.add_option("--threads", threads, "Worker threads of the sweeps and jobs (default: every core)")->check(whole_in(1, 1024))->type_name("N");
  cli.footer("Exit status: 130 after Ctrl-C (SIGINT), 143 after SIGTERM, 1 when the address cannot be listened on,\n"
             "2 a wrong command line.\nExample: velmor serve --dir design_4 --port 8765");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 prints the help or the error here and returns its own code for it. Every code but 0 is
    // folded into the one usage status.
    return cli.exit(e) == 0 ? 0 : usage_status;
  }
  // This only warns; the server starts on that address all the same.
  if (!is_loopback(bind)) {
    std::cerr << "velmor serve: warning: listening on " << bind
              << ", so other machines on the network can reach the page and run the program's analyses; "
                 "leave --bind out to keep it to this machine\n";
  }

  // Interrupts are taken by this thread alone (sigwait below): every thread started from here on
  // inherits the mask, so none is cut short inside the server or an analysis.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  // sigwait needs the signals blocked: unblocked, their default action would end the process
  // before the orderly stop below. One that arrives during the start stays pending until it is
  // waited for.
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  httplib::Server server;
  // The server takes ownership of the queue returned here.
  server.new_task_queue = [] { return new httplib::ThreadPool(request_threads); };
  // A larger body is refused by the server itself and does not reach the handler.
  server.set_payload_max_length(serve::max_body_bytes);
  // Binding is kept apart from listening so that a busy port is reported from this thread, and so
  // that the number the system picked for port 0 is known before the hosts and the printed address
  // are made from it. A negative number means failure in both cases.
  const int bound = port == 0 ? server.bind_to_any_port(bind) : (server.bind_to_port(bind, port) ? port : -1);
  if (bound < 0) {
    std::cerr << "velmor serve: cannot listen on " << bind << ":" << port
              << " (the port is in use, or the address is not one of this machine); choose another with --port or --bind\n";
    return 1;
  }
  // Declared before the API, which holds a pointer to it, so that it is destroyed after the API.
  core::WorkerPool pool(threads);
  serve::ServeSettings settings;
  settings.folder = folder;
  // Takes the port really bound, not the one asked for, which may be 0.
  settings.hosts = serve::allowed_hosts(bind, bound);
  settings.pool = &pool;
  // The size the pool settled on, since `threads` may still be the 0 of an option left out.
  settings.job_threads = pool.size();
  serve::Api api(settings);
  // Every method and path goes to the API, which answers each, the unknown ones included.
  const httplib::Server::Handler handler = [&api](const httplib::Request& request, httplib::Response& response) {
    // Runs on the server's threads, so up to `request_threads` calls can be inside the API at the
    // same time.
    fill(response, api.handle(request_of(request)));
  };
  server.Get(".*", handler).Post(".*", handler).Put(".*", handler).Patch(".*", handler).Delete(".*", handler).Options(".*", handler);
  // Written by the listener and read by this thread, hence atomic. It lets the wait below end when
  // listening fails, where is_running alone would never become true.
  std::atomic<bool> listening_ended{false};
  std::thread listener([&server, &listening_ended] {
    server.listen_after_bind();
    listening_ended = true;
  });
  // A stop before the server runs would be lost: the address is printed (and an interrupt taken)
  // only once it accepts connections.
  while (!server.is_running() && !listening_ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (listening_ended) {
    // The thread has to be joined even here, as destroying a joinable one ends the program.
    listener.join();
    std::cerr << "velmor serve: the server on " << bind << ":" << bound << " could not start\n";
    return 1;
  }
  std::cout << "velmor serve: http://" << page_host(bind) << ":" << bound << "/ (" << folder << "; Ctrl-C stops)"
            << std::endl;

  int signal_number = 0;
  // Sleeps until one of the two signals is pending and takes it without any handler running.
  sigwait(&stops, &signal_number);
  server.stop();
  // Once the listener has returned no request is being handled, so the API is shut down with no
  // caller left inside it and with its pool still alive.
  listener.join();
  api.shut_down();
  std::cerr << "velmor serve: stopped by " << (signal_number == SIGINT ? "SIGINT" : "SIGTERM")
            << "; the running jobs were cancelled\n";
  // SIGINT is 2 and SIGTERM 15, which gives the 130 and 143 the help names.
  return 128 + signal_number;
}

}  // namespace velmor::app
