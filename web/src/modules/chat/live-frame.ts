// What a streaming answer has said so far, its text and its thinking. Deltas
// are taken as they arrive (several may come in one event delivery). What
// the page draws from changes in a microtask after them, still inside the
// delivery: WebKit draws a change made there at once, and a zero-delay task
// would first go back to the event loop. Every delivery is drawn so, also
// while a frame is awaited: a change made between frames costs only its
// script (WebKit lays out and paints once a frame, whatever changed), where
// drawing what waits in the next animation frame would put that script, a
// Markdown block rendered again, into the frame itself and hold it back. A
// delta is on screen with the next animation frame after it was drawn, and
// that frame tells how many were.
export interface Clock {
  // Runs `run` once the caller's own script is done (in the page, a microtask).
  task(run: () => void): void;
  frame(run: () => void): void;
}

export type Show = (text: string, thinking: string) => void;

// Told the number of text deltas a frame put on screen.
export type Painted = (textDeltas: number) => void;

const browserClock: Clock = {
  task: (run) => queueMicrotask(run),
  frame: (run) => void requestAnimationFrame(run),
};

export class LiveFrame {
  private textSoFar = "";
  private thinkingSoFar = "";
  // Something arrived that is not painted yet; how many text deltas of it.
  private dirty = false;
  private unpainted = 0;
  // Text deltas painted whose frame has not come yet.
  private onScreen = 0;
  private taskAsked = false;
  private frameAsked = false;

  constructor(
    private readonly show: Show,
    private readonly painted: Painted,
    private readonly clock: Clock = browserClock,
  ) {}

  get text(): string {
    return this.textSoFar;
  }

  get thinking(): string {
    return this.thinkingSoFar;
  }

  // A new answer: nothing of the last one is painted into it.
  start(): void {
    this.textSoFar = "";
    this.thinkingSoFar = "";
    this.dirty = false;
    this.unpainted = 0;
  }

  addText(delta: string): void {
    this.textSoFar += delta;
    this.unpainted++;
    this.ask();
  }

  addThinking(delta: string): void {
    this.thinkingSoFar += delta;
    this.ask();
  }

  // Paints what is waiting now (the stream has ended).
  flush(): void {
    if (this.dirty) this.paint();
  }

  private ask(): void {
    this.dirty = true;
    if (this.taskAsked) return;
    this.taskAsked = true;
    this.clock.task(() => {
      this.taskAsked = false;
      if (this.dirty) this.paint();
    });
  }

  private paint(): void {
    this.dirty = false;
    this.onScreen += this.unpainted;
    this.unpainted = 0;
    this.show(this.textSoFar, this.thinkingSoFar);
    if (this.frameAsked) return;
    this.frameAsked = true;
    this.clock.frame(() => {
      this.frameAsked = false;
      const n = this.onScreen;
      this.onScreen = 0;
      if (n > 0) this.painted(n);
    });
  }
}
