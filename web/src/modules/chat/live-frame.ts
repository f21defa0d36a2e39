// What a streaming answer has said so far, its text and its thinking. Deltas
// are taken as they arrive (several may come in one event delivery); what the
// page draws from changes at most once per animation frame, however many
// deltas arrived since the last one.
export type Schedule = (paint: () => void) => void;

// `show` gets the whole text and thinking so far and the number of text
// deltas that reach the screen with this frame.
export type Show = (text: string, thinking: string, textDeltas: number) => void;

const nextFrame: Schedule = (paint) => void requestAnimationFrame(paint);

export class LiveFrame {
  private textSoFar = "";
  private thinkingSoFar = "";
  private unpainted = 0;
  // The frame that will paint; a frame asked for before a flush or a new
  // turn finds another number here and paints nothing.
  private frame = 0;
  private waiting = false;

  constructor(
    private readonly show: Show,
    private readonly schedule: Schedule = nextFrame,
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
    this.unpainted = 0;
    this.waiting = false;
    this.frame++;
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
    if (this.waiting) this.paint();
  }

  private ask(): void {
    if (this.waiting) return;
    this.waiting = true;
    const frame = ++this.frame;
    this.schedule(() => {
      if (frame === this.frame && this.waiting) this.paint();
    });
  }

  private paint(): void {
    this.waiting = false;
    this.frame++;
    const n = this.unpainted;
    this.unpainted = 0;
    this.show(this.textSoFar, this.thinkingSoFar, n);
  }
}
