// The page's first module: main.tsx imports it before anything else, so the
// start-up's two commands leave as soon as the script runs, and the core
// heals the folders and reads the state while the rest of the page's modules
// are evaluated and the first render is made.
import { sendStartCommands } from "./bridge/commands";

export const sent = sendStartCommands();
