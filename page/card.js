// The hover card: the one hover intent of the page, whether the card is open, and the rendering
// of the hovered row's snapshot into the card.

import { state } from "./state.js";
import { isPlainVoice } from "./themes.js";
import { HoverIntent } from "./hover-intent.js";
import { cardContent } from "./card-content.js";
import { setChildren } from "./dom.js";

export const hoverIntent = new HoverIntent();

// The card is open while it is shown.
export function cardIsOpen() {
  const card = document.getElementById("card");
  return !!card && !card.hidden;
}

// Shows the card; where and how high is the window module's part.
export function showCard() {
  document.getElementById("card").hidden = false;
}

// Hides the card and drops its height cap and its place above the pills.
export function hideCard() {
  const card = document.getElementById("card");
  card.hidden = true;
  card.style.maxHeight = "";
  document.getElementById("app").classList.remove("up");
}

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
// the row has no snapshot. The new content replaces the old in one step, and only where it
// differs: the card is rebuilt every second, mostly into what it already shows.
export function renderCard() {
  const card = document.getElementById("card");
  const snap = state.hoveredRow?.snap;
  if (!card || card.hidden || !snap) return;
  const width = document.getElementById("pills").getBoundingClientRect().width;
  const inset = horizontalInset(card);
  // A scrolled list of reset credits keeps its place, also when the list itself is replaced;
  // so does a card cut to the room on screen.
  const cardScrolled = card.scrollTop;
  const scrolled = card.querySelector(".reset-list")?.scrollTop ?? 0;
  const plain = isPlainVoice(state.wordingMode, state.currentTheme);
  const nodes = cardContent(snap, { plain, theme: state.currentTheme, width, inset, now: Date.now() });
  setChildren(card, nodes);
  const list = card.querySelector(".reset-list");
  if (list && scrolled > 0 && list.scrollTop !== scrolled) list.scrollTop = scrolled;
  if (cardScrolled > 0 && card.scrollTop !== cardScrolled) card.scrollTop = cardScrolled;
}
