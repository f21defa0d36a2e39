// The reference page of the page benchmark: each streamed token is appended
// as a span, and the next animation frame keeps the end in view, as the
// product's message list does while the reader follows the answer, and marks
// every token it shows, the same mark the product page leaves
// ("ormalux:token-painted"). A close it answers as the product page does
// (close.js).
(() => {
  const text = document.getElementById("text");
  let unpainted = 0;
  const paint = () => {
    text.scrollTop = text.scrollHeight;
    for (; unpainted > 0; unpainted--) performance.mark("ormalux:token-painted");
  };
  // The bench starts each answer on an empty page.
  window.__benchReset = () => text.replaceChildren();
  window.__ormaluxDeliver = (name, payload) => {
    if (name === "orma://shutdown-started") return window.__benchClose();
    if (name !== "inference://stream") return;
    const event = JSON.parse(payload);
    if (event.type !== "token") return;
    const span = document.createElement("span");
    span.textContent = event.text;
    text.appendChild(span);
    if (unpainted++ === 0) requestAnimationFrame(paint);
  };
})();
