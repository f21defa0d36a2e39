// The provider fakes (ormalux-e2e-providers) as a child of the journey: the
// roots it listens on, and every request it has had since, as it reports them.
import { spawn } from "node:child_process";
import readline from "node:readline";

export async function startProviders(program, goodKey) {
  const child = spawn(program, [`--key=${goodKey}`], { stdio: ["pipe", "pipe", "inherit"] });
  const requests = [];
  const roots = await new Promise((resolve, reject) => {
    let root = null;
    readline.createInterface({ input: child.stdout }).on("line", (line) => {
      const msg = JSON.parse(line);
      if (root === null) resolve((root = msg));
      else requests.push(msg);
    });
    child.on("exit", (code) => root === null && reject(new Error(`the provider fake exited with ${code}`)));
  });
  return { roots, requests, stop: () => child.stdin.end() };
}
