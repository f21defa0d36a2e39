// The machine's load average over 1, 5 and 15 minutes, printed beside every
// figure so that a reader knows what else was running.
import fs from "node:fs";

export const loadAverage = () => fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
