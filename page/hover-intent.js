// Turns pointer samples into "open" and "close" decisions for the hover card. Instants are
// milliseconds of a monotonic clock, passed in by the caller.

export const OPEN_DELAY_MS = 350;
export const CLOSE_DELAY_MS = 180;

export class HoverIntent {
  constructor({ openDelay = OPEN_DELAY_MS, closeDelay = CLOSE_DELAY_MS } = {}) {
    this.openDelay = openDelay;
    this.closeDelay = closeDelay;
    this.reset();
  }

  reset() {
    this.enteredAt = null;
    this.leftAt = null;
    this.suppressed = false;
  }

  // A context menu is in the way: nothing opens until a sample has found the pointer outside.
  suppress() {
    this.reset();
    this.suppressed = true;
  }

  // inside: the pointer counts as over the widget; hasData: the hovered row holds a snapshot;
  // cardOpen: the card is shown. Answers "open", "close" or null.
  sample(inside, hasData, cardOpen, now) {
    if (this.suppressed) {
      if (!inside) this.suppressed = false;
      return cardOpen ? "close" : null;
    }
    if (inside) {
      this.leftAt = null;
      if (this.enteredAt === null) this.enteredAt = now;
      return hasData && !cardOpen && now - this.enteredAt >= this.openDelay ? "open" : null;
    }
    this.enteredAt = null;
    if (this.leftAt === null) this.leftAt = now;
    return cardOpen && now - this.leftAt >= this.closeDelay ? "close" : null;
  }
}
