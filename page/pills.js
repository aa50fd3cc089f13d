// Pills: built once at load, one per provider; a snapshot is rendered into its pill.
import { PROVIDERS, state } from "/state.js";
import { queueFit } from "/window.js";

// Builds #pills with one pill per provider and the hidden #card inside #app, and the rows.
export function buildPills() {
  const app = document.getElementById("app");
  const pills = document.createElement("div");
  pills.id = "pills";
  for (const provider of PROVIDERS) {
    const pill = document.createElement("div");
    pill.className = "pill";
    pill.dataset.provider = provider;
    pill.dataset.status = "connecting";
    pill.textContent = provider;
    pills.append(pill);
    state.rows.set(provider, { provider, pill, snap: null });
  }
  const card = document.createElement("div");
  card.id = "card";
  card.className = "card";
  card.hidden = true;
  app.replaceChildren(pills, card);
}

// Renders a snapshot into its provider's pill.
export function applySnapshot(snapshot) {
  const row = state.rows.get(snapshot?.provider);
  if (!row) return;
  row.snap = snapshot;
  row.pill.dataset.status = snapshot.status;
  updateVisiblePills();
  queueFit();
}

// Shows and hides the pills by the provider-display mode.
export function updateVisiblePills() {}
