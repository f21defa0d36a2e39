#pragma once
// A session bus that takes the connection and never answers, as a stuck bus
// or a keyring gone from a live session does, named as this process's
// session bus for the object's life. libsecret keeps the first bus it
// connects to, so a test that uses one runs in a process of its own (as
// every test here does).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace ormalux::testing {

class SilentSessionBus {
public:
    SilentSessionBus() {
        const std::string path = (dir_.path() / "bus").string();
        listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_GE(listener_, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        if (const char* was = std::getenv("DBUS_SESSION_BUS_ADDRESS")) previous_ = was;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
    }
    ~SilentSessionBus() {
        if (previous_.empty())
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_.c_str(), 1);
        ::close(listener_);
    }
    SilentSessionBus(const SilentSessionBus&) = delete;
    SilentSessionBus& operator=(const SilentSessionBus&) = delete;

private:
    TempDir dir_;
    int listener_ = -1;
    std::string previous_;
};

}  // namespace ormalux::testing
