// The reference page of the page benchmark: each streamed token is appended
// as a span, and the next animation frame marks every token it shows, the
// same mark the product page leaves ("ormalux:token-painted").
(() => {
  const text = document.getElementById("text");
  let unpainted = 0;
  const paint = () => {
    for (; unpainted > 0; unpainted--) performance.mark("ormalux:token-painted");
  };
  window.__ormaluxDeliver = (name, payload) => {
    if (name !== "inference://stream") return;
    const event = JSON.parse(payload);
    if (event.type !== "token") return;
    const span = document.createElement("span");
    span.textContent = event.text;
    text.appendChild(span);
    if (unpainted++ === 0) requestAnimationFrame(paint);
  };
})();
