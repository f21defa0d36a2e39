// A fake of the local model runtime on 127.0.0.1 for the page's journeys:
// the same wire format as the runtime (tags, ps, streamed NDJSON chat,
// generate and pull). Each chat request is answered by the next scripted
// reply; the time every token line is written is recorded, so that the
// journey can measure from a token leaving here to its text on screen.
import http from "node:http";

const MODEL = "alpha:7b";
const nowMs = () => performance.timeOrigin + performance.now();

function line(obj) {
  return `${JSON.stringify(obj)}\n`;
}

// A deterministic embedding: words hashed into the vector, so that texts
// sharing words lie near each other.
export function embed(text, dim) {
  const v = new Array(dim).fill(0);
  for (const w of text
    .toLowerCase()
    .replace(/^search_(query|document): /, "")
    .match(/[a-z0-9]+/g) ?? []) {
    let h = 2166136261;
    for (const c of w) h = Math.imul(h ^ c.charCodeAt(0), 16777619) >>> 0;
    v[h % dim] += 1;
  }
  const n = Math.hypot(...v) || 1;
  return v.map((x) => x / n);
}

export class FakeRuntime {
  constructor() {
    this.embedDim = 768;
    this.replies = [];
    this.tokenTimes = [];
    this.requests = [];
    this.pulls = [];
    this.models = [
      {
        name: MODEL,
        model: MODEL,
        modified_at: "2024-05-01T10:00:00Z",
        size: 4109865159,
        details: { family: "llama", parameter_size: "7B", quantization_level: "Q4_0" },
      },
    ];
    this.models.push({ name: "nomic-embed-text:latest", model: "nomic-embed-text:latest", modified_at: "2024-05-01T10:00:00Z", size: 274302450 });
    this.server = http.createServer((req, res) => this.handle(req, res));
  }

  // What each chat request asked, in order: its messages' texts without the
  // system text.
  chats() {
    return this.requests
      .filter((r) => r.url === "/api/chat")
      .map((r) =>
        JSON.parse(r.body)
          .messages.filter((m) => m.role !== "system")
          .map((m) => m.content),
      );
  }

  listen() {
    return new Promise((resolve) => this.server.listen(0, "127.0.0.1", () => resolve(`http://127.0.0.1:${this.server.address().port}`)));
  }

  close() {
    this.server.closeAllConnections?.();
    return new Promise((r) => this.server.close(() => r()));
  }

  // A reply: { tokens: string[] | (request) => string[], pauseMs }.
  script(reply) {
    this.replies.push(reply);
  }

  async handle(req, res) {
    let body = "";
    for await (const chunk of req) body += chunk;
    this.requests.push({ method: req.method, url: req.url, body });
    const json = (status, value) => {
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(JSON.stringify(value));
    };
    if (req.method === "GET" && req.url === "/api/tags") return json(200, { models: this.models });
    if (req.method === "GET" && req.url === "/api/ps") return json(200, { models: [{ ...this.models[0], expires_at: "2030-01-01T00:00:00Z", size_vram: 1 }] });
    if (req.method === "POST" && req.url === "/api/generate")
      return json(200, { model: MODEL, created_at: "2024-06-04T14:00:00Z", response: "", done: true, done_reason: "load" });
    if (req.method === "DELETE" && req.url === "/api/delete") {
      const name = JSON.parse(body || "{}").model;
      this.models = this.models.filter((m) => m.name !== name);
      return json(200, {});
    }
    if (req.method === "POST" && req.url === "/api/embed") {
      const r = JSON.parse(body || "{}");
      const bare = (n) => String(n ?? "").replace(/:latest$/, "");
      if (!this.models.some((m) => bare(m.name) === bare(r.model))) return json(404, { error: `model "${r.model}" not found, try pulling it first` });
      return json(200, { model: r.model, embeddings: (r.input ?? []).map((t) => embed(t, this.embedDim)) });
    }
    if (req.method === "POST" && req.url === "/api/pull") return this.pull(JSON.parse(body || "{}"), res, req);
    if (req.method === "POST" && req.url === "/api/chat") return this.chat(JSON.parse(body || "{}"), res, req);
    json(404, { error: "not found" });
  }

  async chat(request, res, req) {
    const reply = this.replies.shift() ?? { tokens: ["Hello", "."], pauseMs: 5 };
    const tokens = typeof reply.tokens === "function" ? reply.tokens(request) : reply.tokens;
    res.writeHead(200, { "Content-Type": "application/x-ndjson" });
    let gone = false;
    req.on("close", () => (gone = true));
    res.on("close", () => (gone = true));
    const times = [];
    for (const text of tokens) {
      if (gone) break;
      await new Promise((r) => setTimeout(r, reply.pauseMs)); // pace: the answer's token rate
      if (gone) break;
      times.push(nowMs());
      res.write(line({ model: MODEL, created_at: "2024-06-04T14:00:00Z", message: { role: "assistant", content: text }, done: false }));
    }
    this.tokenTimes = times;
    if (!gone)
      res.end(
        line({
          model: MODEL,
          created_at: "2024-06-04T14:00:00Z",
          message: { role: "assistant", content: "" },
          done: true,
          done_reason: "stop",
          prompt_eval_count: 5,
          eval_count: tokens.length,
        }),
      );
  }

  async pull(request, res, req) {
    const total = 64 * 1024 * 1024;
    const slow = this.pulls.length > 0;
    this.pulls.push(request.model ?? request.name);
    res.writeHead(200, { "Content-Type": "application/x-ndjson" });
    let gone = false;
    req.on("close", () => (gone = true));
    res.on("close", () => (gone = true));
    res.write(line({ status: "pulling manifest" }));
    const steps = slow ? 400 : 8;
    for (let i = 1; i <= steps && !gone; i++) {
      await new Promise((r) => setTimeout(r, slow ? 100 : 60)); // pace: a pull slow enough to watch
      res.write(line({ status: "downloading", digest: "sha256:abc", total, completed: Math.round((total * i) / steps) }));
    }
    if (gone) return;
    res.write(line({ status: "verifying sha256 digest" }));
    res.write(line({ status: "success" }));
    this.models.push({ name: request.model ?? request.name, model: request.model ?? request.name, size: total, modified_at: "2024-05-01T10:00:00Z" });
    res.end();
  }
}
