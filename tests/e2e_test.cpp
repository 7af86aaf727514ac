// The built binary, started as a user would: exact standard error, exit
// status and standard output for the command line's outcomes, and both
// modes end to end.
#include <fcntl.h>

#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "capture.hpp"
#include "emulator.hpp"
#include "evidence.hpp"
#include "fd.hpp"
#include "loopback.hpp"
#include "pattern.hpp"
#include "process.hpp"

namespace {

using namespace testsupport;

const std::string kServer = SERVER_BINARY;
const std::string kRefusal =
    "current version has no available transport encryption; pass --enc none to acknowledge raw TCP";

std::string UsageFor(const std::string& invocationName) {
  return "Usage of " + invocationName +
         ":\n"
         "      --enc string    transport encryption acknowledgement; pass none\n"
         "      --port uint16   listening port; address is fixed to 0.0.0.0 (default 9443)\n"
         "      --stdio         run stdio demo instead of TCP server\n";
}

// The server invoked by its path with these arguments.
Launch Command(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), kServer);
  return {.argv = std::move(arguments)};
}

TEST(CommandLineTest, UsageNamesTheProgramExactlyAsInvoked) {
  const std::string oddName = "./odd dir/sérver\tv2";
  Outcome run = RunToEnd({.argv = {oddName, "-h"}, .path = kServer});
  ExpectExit(run.ending, 0);
  EXPECT_EQ(run.err, UsageFor(oddName));
  EXPECT_EQ(run.out, "");
}

TEST(CommandLineTest, HelpRequestsPrintUsageOnly) {
  // A table, aligned by hand.
  // clang-format off
  const std::vector<std::vector<std::string>> requests = {
      {"-h"}, {"-help"}, {"--help"}, {"--help=x"}, {"-hx"},
      {"--help", "--port", "x"},  // the first one met decides
      {"--stdio", "-h"},          // no server runs
  };
  // clang-format on
  for (const auto& arguments : requests) {
    SCOPED_TRACE(arguments.front());
    Outcome run = RunToEnd(Command(arguments));
    ExpectExit(run.ending, 0);
    EXPECT_EQ(run.err, UsageFor(kServer));
    EXPECT_EQ(run.out, "");
  }
}

TEST(CommandLineTest, OptionErrorsPrintUsageThenTheMessage) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {{"--bogus=1"}, "unknown flag: --bogus"},
      {{"--Port", "1"}, "unknown flag: --Port"},
      {{"---port"}, "bad flag syntax: ---port"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-port", "9443"}, "unknown shorthand flag: 'p' in -port"},
      {{"--enc"}, "flag needs an argument: --enc"},
      {{"--stdio=yes"}, "invalid argument \"yes\" for \"--stdio\" flag: ParseBool: parsing \"yes\": invalid syntax"},
      {{"--stdio", "--port", "70000"},
       "invalid argument \"70000\" for \"--port\" flag: ParseUint16: parsing \"70000\": value out of range"},
      {{"--port", "65536", "--enc", "none"},
       "invalid argument \"65536\" for \"--port\" flag: ParseUint16: parsing \"65536\": value out of range"},
      {{"--port", "-1"}, "invalid argument \"-1\" for \"--port\" flag: ParseUint16: parsing \"-1\": invalid syntax"},
      {{"--port", "x", "--help"},
       "invalid argument \"x\" for \"--port\" flag: ParseUint16: parsing \"x\": invalid syntax"},
      {{"--port=\xff\n"},
       "invalid argument \"\\xff\\n\" for \"--port\" flag: ParseUint16: parsing \"\\xff\\n\": invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Outcome run = RunToEnd(Command(c.arguments));
    ExpectExit(run.ending, 2);
    EXPECT_EQ(run.err, UsageFor(kServer) + c.message + "\n");
    EXPECT_EQ(run.out, "");
  }
}

TEST(CommandLineTest, RefusedAcknowledgementAbortsWithAReport) {
  struct Case {
    const char* name;
    Launch launch;
  };
  const Case refusals[] = {
      {"no arguments", Command({})},
      {"NONE", Command({"--enc", "NONE"})},
      {"--enc=", Command({"--enc="})},
      {"empty value", Command({"--enc", ""})},
      {"--stdio as the value", Command({"--enc", "--stdio"})},  // the value here, not the mode switch
      {"the last --enc decides", Command({"--enc", "none", "--enc", "bogus"})},
      {"--port alone", Command({"--port", "1"})},
      // execve with argv = {NULL}: kernels since 5.18 pass one empty argument
      // instead, older ones none (the flags layer's tests cover argc 0).
      {"empty argument vector", {.argv = {}, .path = kServer}},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    // An emulator always hands its guest an argv[0]: the empty vector cannot
    // be shown through one (the flags layer's tests cover argc 0 there too).
    if (c.launch.argv.empty() && testsupport::ServerEmulated()) continue;
    Outcome run = RunToEnd(c.launch);
    ExpectExit(run.ending, 2);  // an ordinary exit, not a signal
    // The refusal, then the report: the message, an empty line, the thread,
    // main with its line, and the calls outside main as "?" and a place.
    const std::regex report(kRefusal + "\npanic: " + kRefusal +
                            "\n\nmain thread \\[running\\]:\n"
                            "main\n\tcmd/server/main\\.cpp:[0-9]+\n"
                            "(\\?\n\t/[^\n]+ \\+0x[0-9a-f]+\n)*");
    EXPECT_TRUE(std::regex_match(run.err, report)) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(StdioModeTest, CopiesALargeInputUnchanged) {
  const std::string input = PatternText(8u << 20);
  const std::vector<std::vector<std::string>> forms = {
      {"--stdio"},
      {"--stdio", "--enc", "bogus", "--port", "1"},  // neither is looked at
      {"--stdio", "false"},                          // "false" is set aside, not a value
  };
  for (const auto& arguments : forms) {
    Outcome run = RunToEnd(Command(arguments), input);
    ExpectExit(run.ending, 0);
    EXPECT_EQ(run.err, "");
    ExpectSameBytes(input, run.out);
  }
  Outcome empty = RunToEnd(Command({"--stdio"}));
  ExpectExit(empty.ending, 0);
  EXPECT_EQ(empty.out, "");
}

// Starts the server with the arguments that `arguments` makes of a free
// port, sends `payload` from a loopback client, and returns the finished run.
Outcome ServeOneClient(const std::function<std::vector<std::string>(int)>& arguments, const std::string& payload,
                       const std::string& host = "127.0.0.1") {
  const int port = FreePort();
  MemoryFile out, err;
  Fd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  Launch launch = Command(arguments(port));
  launch.in = devnull.Get();
  launch.out = out.Descriptor();
  launch.err = err.Descriptor();
  const pid_t pid = Start(launch);
  EXPECT_GE(pid, 0);
  if (pid < 0) return {};
  {
    Fd client = ConnectWhenListening(host, port);
    EXPECT_TRUE(client) << "the server never listened";
    EXPECT_TRUE(WriteAll(client.Get(), payload));
  }
  Outcome run;
  run.ending = WaitFor(pid);
  run.out = out.Contents();
  run.err = err.Contents();
  return run;
}

TEST(TcpModeTest, ReceivesOneClientUnderEveryFormOfTheCommandLine) {
  struct Case {
    const char* name;
    std::function<std::vector<std::string>(int)> arguments;
  };
  auto p = [](int port) { return std::to_string(port); };
  // A table, aligned by hand.
  // clang-format off
  const Case cases[] = {
      {"--port P --enc none", [&](int port) { return std::vector<std::string>{"--port", p(port), "--enc", "none"}; }},
      {"--enc=none --port=P", [&](int port) { return std::vector<std::string>{"--enc=none", "--port=" + p(port)}; }},
      {"non-options around", [&](int port) { return std::vector<std::string>{"foo", "--enc", "none", "bar", "--port", p(port)}; }},
      {"hex port", [&](int port) {
         char hex[16];
         std::snprintf(hex, sizeof hex, "0x%x", port);
         return std::vector<std::string>{"--enc", "none", "--port", hex};
       }},
      {"octal port", [&](int port) {
         char octal[16];
         std::snprintf(octal, sizeof octal, "0%o", port);
         return std::vector<std::string>{"--enc", "none", "--port", octal};
       }},
      {"--stdio=false", [&](int port) { return std::vector<std::string>{"--stdio=false", "--enc", "none", "--port", p(port)}; }},
      {"last --stdio wins", [&](int port) { return std::vector<std::string>{"--stdio", "--stdio=false", "--enc", "none", "--port", p(port)}; }},
      {"-- ends options", [&](int port) { return std::vector<std::string>{"--enc", "none", "--port", p(port), "--", "--stdio"}; }},
      {"-test. ignored", [&](int port) { return std::vector<std::string>{"-test.v", "--enc", "none", "--port", p(port)}; }},
  };
  // clang-format on
  const std::string payload = "hello over tcp\n\x00\xff binary too";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run = ServeOneClient(c.arguments, payload);
    ExpectExit(run.ending, 0);
    EXPECT_EQ(run.err, "");
    ExpectSameBytes(payload, run.out);
  }
}

TEST(TcpModeTest, IPv6ClientAndALongStream) {
  const std::string payload = PatternText(4u << 20);
  Outcome run = ServeOneClient(
      [](int port) {
        return std::vector<std::string>{"--enc", "none", "--port", std::to_string(port)};
      },
      payload, "::1");
  ExpectExit(run.ending, 0);
  EXPECT_EQ(run.err, "");
  ExpectSameBytes(payload, run.out);
}

TEST(TcpModeTest, ServerFailureIsPrefixedAndExitsOne) {
  const int port = FreePort();
  Fd holder = HoldPort(port);
  ASSERT_TRUE(holder);
  Outcome run = RunToEnd(Command({"--enc", "none", "--port", std::to_string(port)}));
  ExpectExit(run.ending, 1);
  EXPECT_EQ(run.err, "tcp server: listen tcp 0.0.0.0:" + std::to_string(port) + ": bind: address already in use\n");
  EXPECT_EQ(run.out, "");
}

}  // namespace
