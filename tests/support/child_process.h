#pragma once
// Programs that tests start and watch from outside: a child with its output
// on a pipe, a bounded wait for its end, and a private X server so that a
// window test runs beside others and without a desktop.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ormalux::testing {

struct Child {
    pid_t pid = -1;
    int out = -1;  // its standard output and error, read end (when captured)
    int in = -1;   // its standard input, write end (when fed)
};

// Starts argv[0] (searched in PATH) with this process's environment,
// `overrides` replacing or adding variables. `capture` puts its standard
// output and error on Child::out; `feed` gives it a pipe as standard input.
Child spawn_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& overrides,
                  bool capture, bool feed = false);

// Waits for the child at most `limit`; its exit status (128 + signal for a
// signal), or nullopt after killing it.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit);

// An Xvfb of its own, ended with the object.
class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;
    // ":N", or empty when Xvfb did not start.
    const std::string& name() const { return name_; }

private:
    Child server_;
    std::string name_;
};

}  // namespace ormalux::testing
