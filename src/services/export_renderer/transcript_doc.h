#pragma once
// The in-memory transcript of one conversation, from which both the canonical
// text and the transcript PDF are rendered.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ormalux::services::export_renderer {

struct TranscriptLine {
    std::string role;
    std::string content;
    std::optional<std::string> model_name;    // never present but empty
    std::optional<std::string> persona_name;  // never present but empty
    uint64_t timestamp_ms = 0;                // 0 when the source had no usable time
    // The outside provider that was sent or answered this message; none for
    // a message that stayed on this computer.
    std::optional<std::string> external_provider;
    // "version 1 of 3" on the answer of a turn asked again; none otherwise.
    std::optional<std::string> version;
};

struct TranscriptDoc {
    std::string session_id;
    std::string title;
    std::string locale;
    std::string exporter_name;
    std::vector<TranscriptLine> messages;
    uint64_t created_ms = 0;
    bool interaction_log = false;  // a Vault B transcript rather than a session file
};

}  // namespace ormalux::services::export_renderer
