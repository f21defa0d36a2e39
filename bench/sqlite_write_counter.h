/*
 * Each file SQLite opens passes through open(), which puts a small File header in front of the
 * real VFS's own file object, picks a counter from the open flags and hands SQLite the kMethods
 * table. From then on each call on that file enters one of the forwarding functions, which step
 * past the header and call the real method; only write() also adds to a counter. The counters are
 * shared by the process and are never reset here, so the cost of one piece of work is the
 * difference of two readings. Install before opening a database, since a connection keeps the VFS
 * it was opened with.
 */
#pragma once
// Counts the bytes SQLite writes in this process by kind of file: the
// databases, their write-ahead logs, and the temporary files (statement and
// savepoint journals, temporary tables). Installed once as the default VFS,
// over the one SQLite would have used; every other call passes straight on.
#include <sqlite3.h>

#include <atomic>
#include <cstdint>

namespace ormalux::bench {

struct SqliteWrites {
    std::atomic<uint64_t> database{0}, wal{0}, temporary{0};
};

inline SqliteWrites& sqlite_writes() {
    static SqliteWrites writes;
    return writes;
}

namespace sqlite_write_counter {

// SQLite sees only the sqlite3_file at the start, so base must stay the first member. The real
// VFS's file object lies directly behind this header in the same allocation, which is what real()
// relies on.
struct File {
    sqlite3_file base;
    std::atomic<uint64_t>* counter;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
inline File* of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
inline sqlite3_vfs*& real_vfs() {
    static sqlite3_vfs* vfs = nullptr;
    return vfs;
}

#define ORMALUX_FORWARD(name, ...) return of(f)->real()->pMethods->name(of(f)->real(), ##__VA_ARGS__)
inline int close(sqlite3_file* f) { ORMALUX_FORWARD(xClose); }
inline int read(sqlite3_file* f, void* b, int n, sqlite3_int64 at) { ORMALUX_FORWARD(xRead, b, n, at); }
inline int write(sqlite3_file* f, const void* b, int n, sqlite3_int64 at) {
    // The bytes are added before the real write runs, so a write that fails counts too. A null
    // counter marks a kind of file that is not counted, such as the main rollback journal.
    if (of(f)->counter) *of(f)->counter += static_cast<uint64_t>(n);
    ORMALUX_FORWARD(xWrite, b, n, at);
}
inline int truncate(sqlite3_file* f, sqlite3_int64 size) { ORMALUX_FORWARD(xTruncate, size); }
inline int sync(sqlite3_file* f, int flags) { ORMALUX_FORWARD(xSync, flags); }
inline int file_size(sqlite3_file* f, sqlite3_int64* size) { ORMALUX_FORWARD(xFileSize, size); }
inline int lock(sqlite3_file* f, int l) { ORMALUX_FORWARD(xLock, l); }
inline int unlock(sqlite3_file* f, int l) { ORMALUX_FORWARD(xUnlock, l); }
inline int check_reserved(sqlite3_file* f, int* out) { ORMALUX_FORWARD(xCheckReservedLock, out); }
inline int file_control(sqlite3_file* f, int op, void* arg) { ORMALUX_FORWARD(xFileControl, op, arg); }
inline int sector_size(sqlite3_file* f) { ORMALUX_FORWARD(xSectorSize); }
inline int device(sqlite3_file* f) { ORMALUX_FORWARD(xDeviceCharacteristics); }
inline int shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    ORMALUX_FORWARD(xShmMap, region, size, extend, out);
}
inline int shm_lock(sqlite3_file* f, int offset, int n, int flags) { ORMALUX_FORWARD(xShmLock, offset, n, flags); }
inline void shm_barrier(sqlite3_file* f) { of(f)->real()->pMethods->xShmBarrier(of(f)->real()); }
inline int shm_unmap(sqlite3_file* f, int remove) { ORMALUX_FORWARD(xShmUnmap, remove); }
inline int fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) { ORMALUX_FORWARD(xFetch, at, n, out); }
inline int unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) { ORMALUX_FORWARD(xUnfetch, at, p); }
#undef ORMALUX_FORWARD

inline const sqlite3_io_methods kMethods = {
    3,         &close,       &read,           &write,        &truncate,    &sync,   &file_size,
    &lock,     &unlock,      &check_reserved, &file_control, &sector_size, &device, &shm_map,
    &shm_lock, &shm_barrier, &shm_unmap,      &fetch,        &unfetch};

inline int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    File* file = of(f);
    // SQLite calls xClose after an open exactly when pMethods is set, even if the open failed. It
    // starts as null and is set below only if the real file has methods, so the real close runs
    // when it is due.
    file->base.pMethods = nullptr;
    SqliteWrites& writes = sqlite_writes();
    if (flags & SQLITE_OPEN_MAIN_DB)
        file->counter = &writes.database;
    else if (flags & SQLITE_OPEN_WAL)
        file->counter = &writes.wal;
    else if (flags & (SQLITE_OPEN_SUBJOURNAL | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_TEMP_DB))
        file->counter = &writes.temporary;
    else
        file->counter = nullptr;
    // The real VFS gets its own pointer, not the wrapper's, because it may read its own fields
    // through it.
    sqlite3_vfs* real = real_vfs();
    const int rc = real->xOpen(real, name, file->real(), flags, out_flags);
    if (file->real()->pMethods) file->base.pMethods = &kMethods;
    return rc;
}

}  // namespace sqlite_write_counter

// Makes the counting VFS the default; later calls do nothing.
inline void install_sqlite_write_counter() {
    namespace c = sqlite_write_counter;
    static sqlite3_vfs vfs = [] {
        // Looked up before registration; afterwards the default would be this wrapper, and open()
        // would call itself without end.
        c::real_vfs() = sqlite3_vfs_find(nullptr);
        sqlite3_vfs v = *c::real_vfs();
        // SQLite allocates this many bytes per file: with a 16-byte header and a real size of 120,
        // 136.
        v.szOsFile = static_cast<int>(sizeof(c::File)) + c::real_vfs()->szOsFile;
        v.zName = "ormalux-counting";
        v.pNext = nullptr;
        v.xOpen = &c::open;
        return v;
    }();
    static const bool installed = sqlite3_vfs_register(&vfs, 1) == SQLITE_OK;
    (void)installed;
}

}  // namespace ormalux::bench
