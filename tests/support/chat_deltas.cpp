/*
 * Picks one kind of event from a recording handle and copies its texts in the order they were
 * recorded.
 */
#include "support/chat_deltas.h"

#include "records/json/writer.h"

namespace ormalux::testing {

std::vector<std::string> chat_delta_lines(const RecordingAppHandle& app) {
    std::vector<std::string> lines;
    for (const auto& e : app.events()) {
        if (e.name == "external_chat_delta") lines.push_back(e.text);
    }
    return lines;
}

}  // namespace ormalux::testing
