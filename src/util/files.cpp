#include "util/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "util/sys.h"
#include "util/unique_fd.h"

namespace ormalux {
namespace fs = std::filesystem;

namespace {

std::string temp_suffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string s = ".tmp-";
    for (int i = 0; i < 12; ++i) s += digits[rng() & 15];
    return s;
}

}  // namespace

Status<AtomicWriteError> write_file_atomic_steps(const fs::path& path, std::string_view bytes) {
    fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    fs::path tmp = dir / (path.filename().string() + temp_suffix());
    auto fd = sys::open(tmp, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (!fd) return Err{AtomicWriteError{false, "create " + tmp.string() + ": " + fd.error().text}};
    auto written = sys::write_all(fd->get(), bytes);
    if (written && ::fsync(fd->get()) != 0) written = err(sys::errno_text(errno));
    if (int closed = fd->close(); closed != 0 && written) written = err(sys::errno_text(closed));
    if (!written) {
        ::unlink(tmp.c_str());
        return Err{AtomicWriteError{false, "write " + tmp.string() + ": " + written.error()}};
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return Err{AtomicWriteError{true, "rename to " + path.string() + ": " + sys::errno_text(e)}};
    }
    if (auto dfd = sys::open(dir, O_RDONLY | O_DIRECTORY)) ::fsync(dfd->get());
    return Unit{};
}

Status<> write_file_atomic(const fs::path& path, std::string_view bytes) {
    auto written = write_file_atomic_steps(path, bytes);
    if (!written) return err(written.take_error().message);
    return ok_status();
}

Status<> append_line(const fs::path& path, std::string_view record) {
    auto fd = sys::open_regular(path, O_RDWR | O_CREAT | O_APPEND, 0644);
    if (!fd) return err("open " + path.string() + ": " + fd.error().text);
    // The lock makes the line-feed check and the write one step for every
    // appender, in this process or another.
    sys::flock(fd->get(), LOCK_EX);
    std::string buf;
    buf.reserve(record.size() + 2);
    struct stat st {};
    if (::fstat(fd->get(), &st) == 0 && st.st_size > 0) {
        auto last = sys::pread_range(fd->get(), st.st_size - 1, st.st_size);
        if (last && *last != "\n") buf += '\n';
    }
    buf.append(record);
    buf += '\n';
    auto written = sys::write_all(fd->get(), buf);
    if (!written) return err("append " + path.string() + ": " + written.error());
    return ok_status();
}

Result<std::string> read_file(const fs::path& path) {
    auto fd = sys::open_regular(path, O_RDONLY);
    if (!fd) return err(fd.error().text);
    return sys::read_all(fd->get());
}

}  // namespace ormalux
