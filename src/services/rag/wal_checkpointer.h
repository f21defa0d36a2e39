#pragma once
// Copies a re-index's write-ahead log back into the database on a connection
// and thread of its own. A run commits once per batch; left to the writer,
// every 64 MiB of log it would stop and wait for two fsyncs while the log
// is copied, and on this kind of disk those waits took most of a run. Here
// the copies run beside the writes, and the writer copies what is left
// itself only when the log reaches kWriterShare, so the log stays bounded.
// The durability is the writer's own: synchronous=NORMAL on both sides.
#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>

#include "services/rag/store.h"

namespace ormalux::services::rag {

class WalCheckpointer {
public:
    // Small and frequent copies: the copy under way is short when the
    // writer's turn comes, and less is left for the writer to copy itself.
    // (From 8 MiB the runs took about a tenth less time than from 64 MiB;
    // from 2 MiB no less again.)
    static constexpr int64_t kBackgroundFrom = 8ll << 20;  // bytes of log
    static constexpr int64_t kWriterShare = 256ll << 20;

    // Installs itself as `writer`'s log hook (replacing its automatic
    // checkpoints) and opens its own connection to `file`. Without that
    // connection the writer checkpoints as before.
    WalCheckpointer(const CorpusDb& writer, const std::filesystem::path& file);
    ~WalCheckpointer();  // waits for a copy under way; the writer's hook goes back to the default
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

private:
    static int on_commit(void* self, sqlite3* db, const char* schema, int frames);
    void run();

    const CorpusDb& writer_;
    CorpusDb own_;
    int64_t page_bytes_ = 0;
    std::mutex mu_;
    std::condition_variable wake_, idle_;
    bool wanted_ = false, copying_ = false, writer_turn_ = false, stop_ = false;
    std::thread thread_;
};

}  // namespace ormalux::services::rag
