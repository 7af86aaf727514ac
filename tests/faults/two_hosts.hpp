// A server host and a client host, each a network namespace of its own,
// joined by one veth pair (server end `link_.leftLink`, client end
// `link_.rightLink`) with no addresses yet: the fixture of the fault tests
// that need a real link between the peers. Everything is removed after the
// test, the server killed if it still runs.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "harness.hpp"
#include "netns.hpp"

namespace faults {

class TwoHostsTest : public testing::Test {
 protected:
  static constexpr int kPort = 9443;

  /// Makes the two hosts and the link; skips the test where namespaces
  /// cannot be made. Callers return when the test was skipped or failed.
  void MakeHosts(const std::string& tag) {
    if (auto why = NetnsLab::Unavailable()) GTEST_SKIP() << *why;
    lab_.emplace(tag);
    std::string failure;
    serverSpace_ = lab_->AddNamespace("srv", failure);
    ASSERT_EQ(failure, "");
    clientSpace_ = lab_->AddNamespace("cli", failure);
    ASSERT_EQ(failure, "");
    ASSERT_EQ(lab_->AddVeth(serverSpace_, clientSpace_, link_), "");
  }

  /// Starts `server --enc none --port kPort` in the server's namespace with
  /// standard output and error in the given files.
  void StartServer(const MemoryFile& out, const MemoryFile& err) {
    Fd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    server_ = Start({.argv = lab_->In(serverSpace_, {kServer, "--enc", "none", "--port", std::to_string(kPort)}),
                     .in = devnull.Get(),
                     .out = out.Descriptor(),
                     .err = err.Descriptor()});
    ASSERT_GT(server_, 0);
  }

  void TearDown() override {
    client_.Close();
    KillAndReap(server_);
    lab_.reset();
  }

  std::optional<NetnsLab> lab_;
  std::string serverSpace_, clientSpace_;
  VethPair link_;
  pid_t server_ = -1;
  Fd client_;
};

}  // namespace faults
