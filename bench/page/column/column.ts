// The fair reference of the page benchmark: the least the product must do to
// show a streamed answer. The answer's column, fonts and styles are the
// product's (its style sheets, its message classes), its Markdown is drawn by
// the product's own renderer and streaming path, and each frame keeps the
// end in view; there is no workbench, no message list, no state and no
// core call beyond the answer's events. Every token it shows is marked as
// the product marks it ("ormalux:token-painted"); a close it answers as the
// product does (close.js).
import "../../../web/src/fonts.css";
import "../../../web/src/style.css";
import "../bare/close.js";
import { RenderedParts, loadRenderer } from "../../../web/src/ui/markdown";
import { StreamingMarkdown } from "../../../web/src/ui/markdown-stream";

const scroller = document.getElementById("scroller")!;
const answer = document.getElementById("answer")!;
// The renderer's script loads after the first frame, as the product's does.
let render: Awaited<ReturnType<typeof loadRenderer>> | null = null;
void loadRenderer().then((r) => (render = r));
let parts = new RenderedParts(answer);
let stream: StreamingMarkdown | null = null;
let text = "";
let unpainted = 0;

// Each token is drawn into the document as it comes, as the product's live
// message is; the next frame marks what it shows.
const draw = () => {
  if (!render) return;
  stream ??= new StreamingMarkdown(render);
  const frame = stream.update(text);
  parts.apply(frame.tail ? [...frame.finished, frame.tail] : frame.finished, frame.appended);
  scroller.scrollTop = scroller.scrollHeight;
};
const paint = () => {
  if (!render) {
    requestAnimationFrame(paint);
    return;
  }
  draw();
  for (; unpainted > 0; unpainted--) performance.mark("ormalux:token-painted");
};

// The bench starts each answer on an empty page.
(window as unknown as { __benchReset: () => void }).__benchReset = () => {
  answer.replaceChildren();
  parts = new RenderedParts(answer);
  stream = null;
  text = "";
};

window.__ormaluxDeliver = (name, payload) => {
  if (name === "orma://shutdown-started") return (window as unknown as { __benchClose: () => void }).__benchClose();
  if (name !== "inference://stream") return;
  const event = JSON.parse(payload) as { type: string; text?: string };
  if (event.type !== "token") return;
  text += event.text ?? "";
  draw();
  if (unpainted++ === 0) requestAnimationFrame(paint);
};
