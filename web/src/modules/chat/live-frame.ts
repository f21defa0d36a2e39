// What a streaming answer has said so far, its text and its thinking. Deltas
// are taken as they arrive (several may come in one event delivery); what the
// page draws from changes at most once per animation frame, however many
// deltas arrived since the last one. The first delta after a quiet frame is
// drawn at once (after the event delivery it came in), not at the next
// frame: waiting for the frame clock would hold every token of a slow
// stream for up to a frame before the engine even starts to draw it.
export type Schedule = (paint: () => void) => void;

// `show` gets the whole text and thinking so far and the number of text
// deltas that reach the screen with this frame.
export type Show = (text: string, thinking: string, textDeltas: number) => void;

const nextFrame: Schedule = (paint) => void requestAnimationFrame(paint);
const soon: Schedule = (paint) => queueMicrotask(paint);

export class LiveFrame {
  private textSoFar = "";
  private thinkingSoFar = "";
  private unpainted = 0;
  // Which answer a scheduled paint belongs to; a paint asked for before a
  // new turn finds another number here and paints nothing.
  private turn = 0;
  private waiting = false;
  // A paint happened since the last frame began: the next one waits for it.
  private painted = false;

  constructor(
    private readonly show: Show,
    private readonly schedule: Schedule = nextFrame,
    private readonly now: Schedule = soon,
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
    this.turn++;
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
    // Within a frame that painted already, the frame's end paints it.
    if (this.painted) return;
    const turn = this.turn;
    this.now(() => {
      if (turn === this.turn && this.waiting && !this.painted) this.paint();
    });
  }

  private paint(): void {
    this.waiting = false;
    const n = this.unpainted;
    this.unpainted = 0;
    this.show(this.textSoFar, this.thinkingSoFar, n);
    if (this.painted) return;
    this.painted = true;
    this.schedule(() => this.frameBegan());
  }

  // A frame began: what arrived since the last paint is painted with it, and
  // that paint holds the next deltas for the frame after.
  private frameBegan(): void {
    this.painted = false;
    if (this.waiting) this.paint();
  }
}
