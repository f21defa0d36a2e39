// The start-up commands first: this import is evaluated before the others.
import { sent } from "./start-commands";
import "./fonts.css";
import "./style.css";
import { render } from "preact";
import { App } from "./app/App";
import { start } from "./app/startup";
import { renderOver } from "./first-screen/attach";
import { watchShutdown } from "./modules/shutdown/model";
import { loadRenderer } from "./ui/markdown";
import { installTooltips } from "./ui/tooltip";

const app = document.getElementById("app")!;
// A first screen painted from the HTML stays until the state is read (the
// page's own would only be its loading spinner until then).
const painted = app.hasChildNodes();
if (!painted) render(<App />, app);
installTooltips();
void watchShutdown();
// The first frame after the state is applied: the start-up figure ends here;
// what the first screen does not need is loaded after it.
void start(sent)
  .finally(() => {
    if (painted) renderOver(app, () => render(<App />, app));
  })
  .then(() =>
    requestAnimationFrame(() => {
      performance.mark("ormalux:interactive");
      void loadRenderer();
    }),
  );
