// Which pills the provider-display mode shows. Pure.

export const PROVIDERS = ["claude", "codex"];

export function isKnownProvider(id) {
  return PROVIDERS.includes(id);
}

// Statuses that mean the provider has nothing to show yet; a row without a reading counts as
// available.
const UNAVAILABLE = new Set(["no_credentials", "setup_required", "not_installed"]);

// mode: "both", "claude", "codex" or anything else (automatic); rows: [{provider, status}] in
// pill order, status null or absent before the first reading; previous: the ids chosen the
// last time the automatic mode ran. Returns the ids to show, in pill order.
export function chooseProviders(mode, rows, previous = []) {
  if (mode === "claude" || mode === "codex") return [mode];
  const all = rows.map((r) => r.provider);
  if (mode === "both") return all;
  const hasStatus = (r) => typeof r.status === "string";
  const available = rows.filter((r) => !hasStatus(r) || !UNAVAILABLE.has(r.status)).map((r) => r.provider);
  if (available.length > 0) return available;
  const installed = rows.filter((r) => !hasStatus(r) || r.status !== "not_installed").map((r) => r.provider);
  const remembered = installed.filter((id) => previous.includes(id));
  if (remembered.length > 0) return remembered;
  if (installed.length > 0) return installed;
  return all;
}
