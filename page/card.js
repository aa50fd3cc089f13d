// The hover card: the one hover intent of the page and the rendering of the hovered row's
// snapshot into the card.

import { state } from "/state.js";
import { isPlainVoice } from "/themes.js";
import { HoverIntent } from "/hover-intent.js";
import { cardContent } from "/card-content.js";

export const hoverIntent = new HoverIntent();

// Forgets the hover intent's pending decision (drag start, failed poll, position reset).
export function resetHoverIntent() {
  hoverIntent.reset();
}

// The card's padding and borders left and right, as the current layout styles them.
function horizontalInset(card) {
  const cs = getComputedStyle(card);
  const px = (v) => parseFloat(v) || 0;
  return px(cs.paddingLeft) + px(cs.paddingRight) + px(cs.borderLeftWidth) + px(cs.borderRightWidth);
}

// Rebuilds the whole card from the hovered row's snapshot; nothing while the card is hidden or
// the row has no snapshot. The new content replaces the old in one step.
export function renderCard() {
  const card = document.getElementById("card");
  const snap = state.hoveredRow?.snap;
  if (!card || card.hidden || !snap) return;
  const width = document.getElementById("pills").getBoundingClientRect().width;
  const inset = horizontalInset(card);
  // The card is rebuilt every second; a card cut to the room on screen, and a scrolled list of
  // reset credits in it, keep their places.
  const cardScrolled = card.scrollTop;
  const scrolled = card.querySelector(".reset-list")?.scrollTop ?? 0;
  const plain = isPlainVoice(state.wordingMode, state.currentTheme);
  const nodes = cardContent(snap, { plain, theme: state.currentTheme, width, inset, now: Date.now() });
  card.replaceChildren(...nodes);
  const list = card.querySelector(".reset-list");
  if (list && scrolled > 0) list.scrollTop = scrolled;
  if (cardScrolled > 0) card.scrollTop = cardScrolled;
}
