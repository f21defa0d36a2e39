#pragma once
// A folder opener that starts nothing and records every folder it was asked
// to reveal; put in place for the lifetime of the object.
#include <mutex>
#include <vector>

#include "platform/opener.h"

namespace ormalux::testing {

class RecordingOpener : public platform::FolderOpener {
public:
    RecordingOpener() { platform::set_folder_opener_for_tests(this); }
    ~RecordingOpener() override { platform::set_folder_opener_for_tests(nullptr); }
    RecordingOpener(const RecordingOpener&) = delete;
    RecordingOpener& operator=(const RecordingOpener&) = delete;

    Status<> reveal_folder(const std::filesystem::path& folder) override {
        std::lock_guard lock(mu_);
        folders_.push_back(folder);
        if (!fail_with_.empty()) return err(fail_with_);
        return ok_status();
    }
    std::vector<std::filesystem::path> folders() const {
        std::lock_guard lock(mu_);
        return folders_;
    }
    // Makes every later reveal fail with `reason` (as a program that cannot start).
    void fail_with(std::string reason) {
        std::lock_guard lock(mu_);
        fail_with_ = std::move(reason);
    }

private:
    mutable std::mutex mu_;
    std::vector<std::filesystem::path> folders_;
    std::string fail_with_;
};

}  // namespace ormalux::testing
