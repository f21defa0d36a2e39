#include "services/rag/wal_checkpointer.h"

namespace ormalux::services::rag {

namespace {

constexpr int kDefaultAutoCheckpoint = 1000;  // SQLite's own, in pages

int64_t page_size_of(const CorpusDb& db) {
    auto st = Statement::prepare(db, "PRAGMA page_size");
    return st && st->step() == SQLITE_ROW ? sqlite3_column_int64(st->get(), 0) : 0;
}

}  // namespace

WalCheckpointer::WalCheckpointer(const CorpusDb& writer, const std::filesystem::path& file)
    : writer_(writer), page_bytes_(page_size_of(writer)) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    own_ = CorpusDb(raw);
    if (rc != SQLITE_OK || page_bytes_ <= 0) {
        own_ = CorpusDb();
        return;
    }
    sqlite3_busy_timeout(raw, 5000);
    (void)own_.exec("PRAGMA synchronous = NORMAL");
    thread_ = std::thread([this] { run(); });
    sqlite3_wal_hook(writer_.get(), &WalCheckpointer::on_commit, this);
}

WalCheckpointer::~WalCheckpointer() {
    if (!thread_.joinable()) return;
    sqlite3_wal_autocheckpoint(writer_.get(), kDefaultAutoCheckpoint);
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

int WalCheckpointer::on_commit(void* p, sqlite3* db, const char* schema, int frames) {
    auto* self = static_cast<WalCheckpointer*>(p);
    const int64_t bytes = static_cast<int64_t>(frames) * self->page_bytes_;
    if (bytes >= kWriterShare) {
        // Two checkpoints never run at once (the second would only answer
        // busy, and a log copied beside a fast writer never empties): wait
        // for the copy under way, then copy the rest with no writer beside
        // it, so the next commit starts the log from its beginning again.
        std::unique_lock lock(self->mu_);
        self->writer_turn_ = true;
        self->idle_.wait(lock, [&] { return !self->copying_; });
        lock.unlock();
        (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
        self->writer_turn_ = false;
    } else if (bytes >= kBackgroundFrom) {
        {
            std::lock_guard lock(self->mu_);
            self->wanted_ = true;
        }
        self->wake_.notify_one();
    }
    return SQLITE_OK;
}

void WalCheckpointer::run() {
    std::unique_lock lock(mu_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || (wanted_ && !writer_turn_); });
        if (stop_) return;
        wanted_ = false;
        copying_ = true;
        lock.unlock();
        (void)sqlite3_wal_checkpoint_v2(own_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
        copying_ = false;
        idle_.notify_all();
    }
}

}  // namespace ormalux::services::rag
