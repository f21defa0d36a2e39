#pragma once
// A small tmpfs of its own, on a folder of the test's; only where the test
// may mount (as root in the build's sandbox). Tests of writes on a full disk
// fill it with a file of their own and free some of it again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "util/sys.h"

namespace ormalux::testing {

class SmallDisk {
public:
    explicit SmallDisk(const char* size = "64k") {
        const std::string options = std::string("size=") + size + ",mode=0700";
        if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
            mounted_ = true;
        else
            why_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    std::filesystem::path data() const { return dir_.path() / "data"; }
    std::filesystem::path filler() const { return dir_.path() / "filler"; }

    // Writes the filler until the disk is full.
    void fill() {
        auto fd = sys::open(filler(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ASSERT_TRUE(fd);
        const std::string page(4096, 'f');
        for (size_t piece : {size_t{4096}, size_t{1}})
            while (::write(fd->get(), page.data(), piece) == static_cast<ssize_t>(piece)) {
            }
        ASSERT_EQ(errno, ENOSPC);
    }
    // Frees `bytes` of the filler again (whole pages), so that a longer write
    // gets part of its way before the disk is full.
    void free_bytes(off_t bytes) {
        std::error_code ec;
        const auto size = static_cast<off_t>(std::filesystem::file_size(filler(), ec));
        ASSERT_FALSE(ec);
        ASSERT_EQ(::truncate(filler().c_str(), size > bytes ? size - bytes : 0), 0);
    }

private:
    TempDir dir_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace ormalux::testing
