// The Anthropic and Brave fakes as a program of their own, for the page's
// journeys (which run in Node): they serve on 127.0.0.1, print
// {"anthropic_root": URL, "brave_root": URL} as the first line, then one line
// per request they read ({"method","path","body"}), and run until standard
// input closes.
//
// A turn answers the request it gets: a short thinking block, then Markdown
// streamed in small pieces (a code fence among them, split across pieces)
// that names the placeholders of the last user message. A request whose key
// is not the one given with --key= is refused as the provider refuses it.
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_providers.h"
#include "records/json/parse.h"
#include "records/json/scalar_text.h"
#include "records/json/writer.h"

namespace {

using namespace ormalux;
using namespace ormalux::testing;

// The text of a JSON string literal without its quotes, for the frames that
// splice text into their data.
std::string escaped(std::string_view s) {
    std::string out;
    json::append_quoted(out, s);
    return out.substr(1, out.size() - 2);
}

std::string last_user_text(const json::Value& body) {
    const json::Value* msgs = body.find("messages");
    if (!msgs || !msgs->is_array()) return {};
    for (auto it = msgs->as_array().rbegin(); it != msgs->as_array().rend(); ++it) {
        const json::Value* role = it->find("role");
        const json::Value* content = it->find("content");
        if (role && role->is_string() && role->as_string() == "user" && content && content->is_string())
            return content->as_string();
    }
    return {};
}

std::string answer_for(const std::string& question) {
    std::string named;
    static const std::regex placeholder(R"(\[[A-Z_]+_\d+\])");
    for (std::sregex_iterator m(question.begin(), question.end(), placeholder), end; m != end; ++m)
        named += (named.empty() ? "" : ", ") + m->str();
    if (named.empty()) named = "the team";
    return "Here is a short plan for writing to " + named +
           ":\n\n1. **Draft** the note with the launch date.\n2. **Send** it this afternoon.\n\n"
           "```python\nsend(to=\"" +
           named + "\", subject=\"Launch\")\n```\n\nI can shorten it if you like.";
}

Reply turn_reply(const RecordedRequest& request) {
    auto body = json::parse(request.body);
    std::string model = "claude";
    std::string question;
    if (body && body->is_object()) {
        if (const json::Value* m = body->find("model"); m && m->is_string()) model = m->as_string();
        question = last_user_text(*body);
    }
    std::vector<std::string> frames = {FakeAnthropic::message_start(escaped(model))};
    frames.push_back(FakeAnthropic::frame(
        "content_block_start",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})"));
    for (std::string_view piece : {"The user wants a note. ", "Keep it short ", "and name the recipient."})
        frames.push_back(FakeAnthropic::frame(
            "content_block_delta",
            R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":")" +
                escaped(piece) + "\"}}"));
    frames.push_back(FakeAnthropic::block_stop(0));
    frames.push_back(FakeAnthropic::text_block_start(1));
    const std::string text = answer_for(question);
    constexpr size_t kPiece = 7;
    int pieces = 0;
    for (size_t at = 0; at < text.size(); at += kPiece, ++pieces)
        frames.push_back(FakeAnthropic::text_delta(1, escaped(text.substr(at, kPiece))));
    frames.push_back(FakeAnthropic::block_stop(1));
    frames.push_back(FakeAnthropic::message_delta("end_turn", pieces));
    frames.push_back(FakeAnthropic::message_stop());
    return FakeProvider::sse_reply(frames, std::chrono::milliseconds(45));
}

Reply refused() {
    return FakeProvider::json_reply(
        401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})");
}

}  // namespace

int main(int argc, char** argv) {
    std::string key;
    constexpr std::string_view kKey = "--key=";
    for (int i = 1; i < argc; ++i)
        if (std::string_view a = argv[i]; a.substr(0, kKey.size()) == kKey) key = a.substr(kKey.size());
    if (key.empty()) {
        std::fprintf(stderr, "usage: ormalux-e2e-providers --key=SECRET\n");
        return 2;
    }

    std::mutex out_mu;
    auto print = [&out_mu](const std::string& line) {
        std::lock_guard lock(out_mu);
        std::fprintf(stdout, "%s\n", line.c_str());
        std::fflush(stdout);
    };
    auto record = [&print](const RecordedRequest& r) {
        json::CompactWriter w;
        w.begin_object();
        w.key("method");
        w.string(r.method);
        w.key("path");
        w.string(r.path);
        w.key("body");
        w.string(r.body);
        w.end_object();
        print(w.take());
    };
    auto keyed = [key](const RecordedRequest& r) { return r.header("x-api-key") == key; };

    FakeAnthropic anthropic;
    anthropic.on("POST", FakeAnthropic::kPath, [&](const RecordedRequest& r) {
        record(r);
        return keyed(r) ? turn_reply(r) : refused();
    });
    // The key check the keys page runs.
    anthropic.on("GET", "/v1/models", [&](const RecordedRequest& r) {
        record(r);
        return keyed(r) ? FakeProvider::json_reply(200, R"({"data":[]})") : refused();
    });
    // A web search answers its standard results, whatever the query.
    FakeBrave brave;
    brave.on("POST", FakeBrave::kPath, [&](const RecordedRequest& r) {
        record(r);
        return FakeProvider::json_reply(200, FakeBrave::standard_body());
    });
    std::string root, brave_root;
    json::append_quoted(root, anthropic.root());
    json::append_quoted(brave_root, brave.root());
    print(R"({"anthropic_root":)" + root + R"(,"brave_root":)" + brave_root + "}");

    char buf[256];
    while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    return 0;
}
