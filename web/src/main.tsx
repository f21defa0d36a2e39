// The start-up commands first: this import is evaluated before the others.
import { sent } from "./start-commands";
import "./fonts.css";
import "./style.css";
import { render } from "preact";
import { App } from "./app/App";
import { start } from "./app/startup";
import { watchShutdown } from "./modules/shutdown/model";
import { loadRenderer } from "./ui/markdown";
import { installTooltips } from "./ui/tooltip";

render(<App />, document.getElementById("app")!);
installTooltips();
void watchShutdown();
// The first frame after the state is applied: the start-up figure ends here;
// what the first screen does not need is loaded after it.
void start(sent).then(() =>
  requestAnimationFrame(() => {
    performance.mark("ormalux:interactive");
    void loadRenderer();
  }),
);
