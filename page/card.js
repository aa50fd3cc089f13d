// The hover card.

// Renders the card of the hovered row while the card is open.
export function renderCard() {}

// Forgets the hover intent's pending decision (a position reset closes the card).
export function resetHoverIntent() {}
