// server: receives one TCP stream (or standard input with --stdio) and
// writes it to standard output unchanged.
//
// main parses the command line, refuses raw TCP unless --enc none
// acknowledges it, runs exactly one server, and alone turns the outcome into
// a diagnostic and an exit status: 0 success or help, 1 a server failure,
// 2 an option error or a refused acknowledgement. Standard output carries
// received bytes and nothing else.
#include <cstdlib>
#include <string>

#include "abort.hpp"
#include "confine.hpp"
#include "exit_status.hpp"
#include "flags.hpp"
#include "kavrel.hpp"
#include "server_options.hpp"
#include "stdio.hpp"

namespace {

// Writes usage (and the error, if any) the way a self-exiting parser would.
void ParseOrExit(flags::FlagSet& flagSet, int argc, char** argv) {
  flags::ParseOutcome outcome = flagSet.Parse(flags::ArgumentsOf(argc, argv));
  switch (outcome.status) {
    case flags::ParseOutcome::Status::Ok:
      return;
    case flags::ParseOutcome::Status::Help:
      stdio::WriteStderr(flagSet.Usage());
      std::exit(exitstatus::kSuccess);
    case flags::ParseOutcome::Status::Error:
      stdio::WriteStderr(flagSet.Usage() + outcome.message + "\n");
      std::exit(exitstatus::kUsageOrRefused);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a descriptor: a closed 0, 1 or 2 must not be
  // handed to a socket, or received bytes could go back to the peer.
  stdio::HoldClosedStandardDescriptors();
  flags::FlagSet flagSet(flags::InvocationName(argc, argv));
  const auto [port, enc, stdio] = serveroptions::Define(flagSet);
  ParseOrExit(flagSet, argc, argv);
  // Once the one source is held, every other descriptor above 2 is closed and
  // the kernel refuses everything but the copy (docs/guide.md, "Confinement");
  // where it cannot, nothing is changed and the run goes on as before.
  kavrel::OnSourceHeld([](int source) { (void)confine::ConfineToCopy(source); });

  if (stdio) {
    if (errors::Error failure = kavrel::RunServerStdio()) {
      stdio::WriteStderr("server stdio: " + failure.Message() + "\n");
      return exitstatus::kServerFailed;
    }
    return exitstatus::kSuccess;
  }

  // A refusal is written twice on purpose: first as a line of its own, the
  // diagnostic a user or a script reads, then as the first line of the abort
  // report, which records where the program stopped. Both are fixed output.
  if (!flagSet.Lookup("enc")->Given()) {
    const std::string message(kavrel::kNoEncryptionMessage);
    stdio::WriteStderr(message + "\n");
    abortreport::Abort(message);
  }
  auto [encMode, refused] = kavrel::ParseEncryptionMode(enc);
  if (refused) {
    stdio::WriteStderr(refused.Message() + "\n");
    abortreport::Abort(refused.Message());
  }
  if (errors::Error failure = kavrel::RunTCPServerOnPort(port, encMode)) {
    stdio::WriteStderr("tcp server: " + failure.Message() + "\n");
    return exitstatus::kServerFailed;
  }
  return exitstatus::kSuccess;
}
