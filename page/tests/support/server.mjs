// A static server for the page folder that answers like the app's own scheme: the page files
// by exact path with their content types, the app's content security policy on HTML documents,
// 404 for anything else. Loopback only.
import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";

export const pageRoot = fileURLToPath(new URL("../../", import.meta.url));
const repoRoot = path.resolve(pageRoot, "..");

const types = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".mjs": "text/javascript",
  ".css": "text/css",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".txt": "text/plain",
};

// The policy text exactly as the app builds it: the directive table of the C++ source, joined
// the same way, so the browser tests always run under the policy the app ships.
export function securityPolicy() {
  const source = readFileSync(path.join(repoRoot, "src/config/content_policy.cpp"), "utf8");
  const directives = [...source.matchAll(/PolicyDirective\{"([^"]+)",\s*"([^"]*)"\}/g)];
  if (directives.length === 0) throw new Error("no policy directives found");
  return directives.map(([, name, sources]) => `${name} ${sources}`).join("; ");
}

// What the app does not embed: tooling and tests.
function embedded(relative) {
  const parts = relative.split("/");
  if (parts.some((p) => p.startsWith("."))) return false;
  if (parts[0] === "node_modules" || parts[0] === "tests") return false;
  if (parts.length === 1 && /^(package\.json|package-lock\.json)$/.test(parts[0])) return false;
  return !relative.endsWith(".md");
}

// Starts the server; `requests` records every request path with its status.
export async function startServer({ root = pageRoot } = {}) {
  const policy = securityPolicy();
  const requests = [];
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const relative = decodeURIComponent(url.pathname).replace(/^\//, "");
    const type = types[path.extname(relative)];
    const file = path.join(root, relative);
    let status = 404;
    if (url.pathname === "/favicon.ico") {
      // Chromium asks for it on its own; the app's web view never does.
      res.writeHead(204);
      res.end();
      return;
    }
    try {
      if (type && embedded(relative) && !relative.includes("..") && (await stat(file)).isFile()) {
        const body = await readFile(file);
        const headers = { "Content-Type": type, "Cache-Control": "no-store" };
        if (type === "text/html") headers["Content-Security-Policy"] = policy;
        status = 200;
        res.writeHead(200, headers);
        res.end(body);
      }
    } catch {
      status = 404;
    }
    if (status === 404) {
      res.writeHead(404, { "Content-Type": "text/plain" });
      res.end("Not found");
    }
    requests.push({ path: url.pathname, status });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    policy,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
