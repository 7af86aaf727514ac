// The built binary, started as a user would: exact standard error, exit
// status and standard output for the command line's outcomes, and both
// modes end to end.
#include <sys/socket.h>

#include <thread>

#include <gtest/gtest.h>

#include "loopback.hpp"
#include "process.hpp"

namespace {


using testsupport::RunAs;
using testsupport::RunWithInput;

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

std::vector<std::string> Command(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), kServer);
  return arguments;
}

void ExpectExit(const testsupport::Run& run, int status) {
  EXPECT_FALSE(run.ending.timedOut);
  EXPECT_TRUE(run.ending.exited) << "ended by signal " << run.ending.signal;
  EXPECT_EQ(run.ending.status, status);
}

TEST(CommandLineTest, UsageNamesTheProgramExactlyAsInvoked) {
  const std::string oddName = "./odd dir/sérver\tv2";
  testsupport::Run run = RunAs(kServer, {oddName, "-h"});
  ExpectExit(run, 0);
  EXPECT_EQ(run.err, UsageFor(oddName));
  EXPECT_EQ(run.out, "");
}

TEST(CommandLineTest, HelpRequestsPrintUsageOnly) {
  const std::vector<std::vector<std::string>> requests = {
      {"-h"}, {"-help"}, {"--help"}, {"--help=x"}, {"-hx"},
      {"--help", "--port", "x"},  // the first one met decides
      {"--stdio", "-h"},          // no server runs
  };
  for (const auto& arguments : requests) {
    SCOPED_TRACE(arguments.front());
    testsupport::Run run = RunWithInput(Command(arguments));
    ExpectExit(run, 0);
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
    testsupport::Run run = RunWithInput(Command(c.arguments));
    ExpectExit(run, 2);
    EXPECT_EQ(run.err, UsageFor(kServer) + c.message + "\n");
    EXPECT_EQ(run.out, "");
  }
}

TEST(CommandLineTest, RefusedAcknowledgementAbortsWithAReport) {
  const std::vector<std::vector<std::string>> refusals = {
      {},
      {"--enc", "NONE"},
      {"--enc="},
      {"--enc", ""},
      {"--enc", "--stdio"},  // --stdio is the value here, not the mode switch
      {"--enc", "none", "--enc", "bogus"},
      {"--port", "1"},
  };
  for (const auto& arguments : refusals) {
    SCOPED_TRACE(arguments.empty() ? "(none)" : arguments.back());
    testsupport::Run run = RunWithInput(Command(arguments));
    ExpectExit(run, 2);  // an ordinary exit, not a signal
    const std::string head = kRefusal + "\npanic: " + kRefusal + "\n\nmain thread [running]:\n";
    EXPECT_EQ(run.err.substr(0, head.size()), head);
    // The entry point is in the stack, with the line that aborted.
    EXPECT_NE(run.err.find("\nmain\n\t"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("cmd/server/main.cpp:"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(StdioModeTest, CopiesALargeInputUnchanged) {
  std::string input(8u << 20, '\0');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = testsupport::PatternByte(i);
  const std::vector<std::vector<std::string>> forms = {
      {"--stdio"},
      {"--stdio", "--enc", "bogus", "--port", "1"},  // neither is looked at
      {"--stdio", "false"},                          // "false" is set aside, not a value
  };
  for (const auto& arguments : forms) {
    testsupport::Run run = RunWithInput(Command(arguments), input);
    ExpectExit(run, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out == input) << "output differs; size " << run.out.size();
  }
  testsupport::Run empty = RunWithInput(Command({"--stdio"}));
  ExpectExit(empty, 0);
  EXPECT_EQ(empty.out, "");
}

// Starts the server with the arguments that `arguments` makes of a free
// port, sends `payload` from a loopback client, and returns the finished run.
testsupport::Run ServeOneClient(const std::function<std::vector<std::string>(int)>& arguments, const std::string& payload,
                   const std::string& host = "127.0.0.1") {
  const int port = testsupport::FreePort();
  testsupport::MemoryFile out, err;
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = testsupport::Spawn(Command(arguments(port)), devnull, out.Descriptor(), err.Descriptor());
  ::close(devnull);
  int client = testsupport::ConnectWhenListening(host, port);
  EXPECT_GE(client, 0);
  EXPECT_TRUE(testsupport::SendAll(client, payload.data(), payload.size()));
  ::close(client);
  testsupport::Run run;
  run.ending = testsupport::WaitFor(pid);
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
  const std::string payload = "hello over tcp\n\x00\xff binary too";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::Run run = ServeOneClient(c.arguments, payload);
    ExpectExit(run, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, payload);
  }
}

TEST(TcpModeTest, IPv6ClientAndALongStream) {
  std::string payload(4u << 20, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = testsupport::PatternByte(i);
  testsupport::Run run = ServeOneClient([](int port) { return std::vector<std::string>{"--enc", "none", "--port", std::to_string(port)}; },
                           payload, "::1");
  ExpectExit(run, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out == payload) << "output differs; size " << run.out.size();
}

TEST(TcpModeTest, ServerFailureIsPrefixedAndExitsOne) {
  const int port = testsupport::FreePort();
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  testsupport::Run run = RunWithInput(Command({"--enc", "none", "--port", std::to_string(port)}));
  ::close(holder);
  ExpectExit(run, 1);
  EXPECT_EQ(run.err, "tcp server: listen tcp 0.0.0.0:" + std::to_string(port) + ": bind: address already in use\n");
  EXPECT_EQ(run.out, "");
}

}  // namespace
