#!/usr/bin/env bash
# Checks the include and import direction of the tree.
#
#   bash layer_check.sh ROOT [--cxx] [--page] [--graph]
#   bash layer_check.sh --self-test     plants one violation of each rule in a scratch tree and
#                                       fails unless every one is reported (and a clean tree passes)
#
# C++ (src/): each source folder is a layer; a file may include its own folder and the layers
# below it, never a layer above or beside it:
#
#   base          includes base
#   engine        includes base, engine                 (engine/providers/** counts as engine)
#   platform      includes base, platform               (the interfaces and their non-GTK backends)
#   platform/gtk  includes base, engine, platform, platform/gtk
#   host          includes base, engine, platform, host (host/** counts as host)
#   config, app   include everything below; config and app may include each other
#
# A folder of src/ that is not in the table is reported, so a new folder gets a place first.
# Only project includes ("..."), never <...>, are looked at. Generated headers are found by their
# path prefix (a "base/product.h" generated into the build counts as base).
#
# Page (page/*.js, not page/tests): every relative import is written "./name.js"; pure modules
# (the PURE list below) import only pure modules; no module imports one that imports it back
# (no cycle, of any length).
#
# Prints one line per violation ("file:line: what") and exits 1 when there is any; 0 and a
# one-line summary otherwise. --graph also prints the folder graph (C++) and the module graph
# (page). Without --cxx or --page both parts run.
set -euo pipefail
if [ "${1:-}" = "--self-test" ]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  mkdir -p "$scratch/src/base" "$scratch/src/engine/providers/claude" "$scratch/src/platform/gtk" \
    "$scratch/src/host" "$scratch/page"
  printf '#pragma once\n' >"$scratch/src/base/result.h"
  printf '#include "base/result.h"\n' >"$scratch/src/engine/providers/claude/provider.cpp"
  printf '#include "base/result.h"\n#include "engine/x.h"\n#include "platform/y.h"\n' >"$scratch/src/host/h.cpp"
  printf 'export const state = {};\n' >"$scratch/page/state.js"
  printf 'export const roundHalfUp = (x) => x;\n' >"$scratch/page/text.js"
  printf 'import { state } from "./state.js";\nimport { roundHalfUp } from "./text.js";\n' >"$scratch/page/main.js"
  if ! bash "$0" "$scratch" >/dev/null; then
    echo "layer check self-test: the clean tree was refused"; bash "$0" "$scratch"; exit 1
  fi
  printf '#include "engine/x.h"\n' >>"$scratch/src/base/result.h"
  printf '#include "platform/shell.h"\n' >>"$scratch/src/engine/providers/claude/provider.cpp"
  printf '#include "host/app_state.h"\n' >"$scratch/src/platform/gtk/w.cpp"
  printf '#include "platform/gtk/gtk_shell.h"\n' >>"$scratch/src/host/h.cpp"
  printf 'import { state } from "./state.js";\n' >>"$scratch/page/text.js"
  printf 'import { x } from "./b.js";\nimport { y } from "/main.js";\nexport const w = 1;\n' >"$scratch/page/a.js"
  printf 'import { w } from "./a.js";\nexport const x = 1;\n' >"$scratch/page/b.js"
  out=$(bash "$0" "$scratch" || true)
  for want in 'src/base/result.h:2: base includes engine' \
              'src/engine/providers/claude/provider.cpp:2: engine includes platform' \
              'src/platform/gtk/w.cpp:1: platform/gtk includes host' \
              'src/host/h.cpp:4: host includes platform/gtk' \
              'page/text.js:2: pure module imports the DOM module state.js' \
              'page/a.js:2: import "/main.js" is not written ./name.js' \
              'import cycle a.js -> b.js -> a.js'; do
    if ! grep -qF "$want" <<<"$out"; then
      echo "layer check self-test: not reported: $want"; echo "$out"; exit 1
    fi
  done
  echo "layer check self-test: every planted violation was reported"
  exit 0
fi
root=${1:?usage: layer_check.sh ROOT [--cxx] [--page] [--graph] | --self-test}
shift
exec python3 - "$root" "$@" <<'PY'
import os
import re
import sys
from collections import defaultdict

root = os.path.abspath(sys.argv[1])
args = set(sys.argv[2:])
run_cxx = "--cxx" in args or not ({"--cxx", "--page"} & args)
run_page = "--page" in args or not ({"--cxx", "--page"} & args)
show_graph = "--graph" in args

# Longest prefix first: "platform/gtk" before "platform".
LAYERS = [
    ("platform/gtk", "platform/gtk"),
    ("platform", "platform"),
    ("engine", "engine"),
    ("base", "base"),
    ("host", "host"),
    ("config", "config"),
    ("app", "app"),
]
ALLOWED = {
    "base": {"base"},
    "engine": {"base", "engine"},
    "platform": {"base", "platform"},
    "platform/gtk": {"base", "engine", "platform", "platform/gtk"},
    "host": {"base", "engine", "platform", "host"},
    "config": {"base", "engine", "platform", "platform/gtk", "host", "config", "app"},
    "app": {"base", "engine", "platform", "platform/gtk", "host", "config", "app"},
}

# Page modules that must run under node without a DOM.
PURE = {
    "card-text.js", "credits.js", "fade.js", "forecast.js", "gauge-math.js", "geometry.js",
    "hover-intent.js", "levels.js", "providers.js", "reset-credits.js", "sparkline.js",
    "text.js", "themes.js",
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
IMPORT = re.compile(r'''^\s*(?:import|export)\b[^'"]*?\bfrom\s*['"]([^'"]+)['"]|^\s*import\s*['"]([^'"]+)['"]''')
# A multi-line import: the "from" clause sits on a later line.
FROM = re.compile(r'''^\s*\}?\s*from\s*['"]([^'"]+)['"]''')

problems = []


def layer_of(rel):
    for prefix, name in LAYERS:
        if rel == prefix or rel.startswith(prefix + "/"):
            return name
    return None


def cxx():
    src = os.path.join(root, "src")
    edges = defaultdict(int)
    files = 0
    for dirpath, dirnames, filenames in os.walk(src):
        dirnames.sort()
        for name in sorted(filenames):
            if not re.search(r"\.(h|hpp|c|cc|cpp|h\.in)$", name):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, src)
            if os.sep not in rel:
                continue  # src/CMakeLists.txt level: nothing to check
            files += 1
            own = layer_of(rel.replace(os.sep, "/"))
            if own is None:
                problems.append(f"src/{rel}:1: folder has no layer (add it to layer_check.sh)")
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    to = layer_of(target)
                    if to is None:
                        # A header beside the file ("gobject_ptr.h"), or not ours.
                        if "/" not in target:
                            continue
                        problems.append(f"src/{rel}:{number}: includes \"{target}\", which is in no layer")
                        continue
                    edges[(own, to)] += 1
                    if to not in ALLOWED[own]:
                        problems.append(f"src/{rel}:{number}: {own} includes {to} (\"{target}\")")
    if show_graph:
        print("C++ folder graph (includer -> included: count):")
        for (a, b), n in sorted(edges.items()):
            mark = "" if b in ALLOWED[a] else "   <-- violation"
            print(f"  {a:13} -> {b:13} {n:4}{mark}")
    return files


def page():
    folder = os.path.join(root, "page")
    if not os.path.isdir(folder):
        return 0
    modules = sorted(n for n in os.listdir(folder) if n.endswith(".js"))
    graph = {m: [] for m in modules}
    for m in modules:
        with open(os.path.join(folder, m), encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                hit = IMPORT.match(line) or FROM.match(line)
                if not hit:
                    continue
                spec = next((g for g in hit.groups() if g), None)
                if spec is None:
                    continue
                if not re.fullmatch(r"\./[A-Za-z0-9_-]+\.js", spec):
                    problems.append(f"page/{m}:{number}: import \"{spec}\" is not written ./name.js")
                target = os.path.basename(spec)
                if target not in graph:
                    if not spec.startswith((".", "/")):
                        continue  # a package, not a page module
                    problems.append(f"page/{m}:{number}: imports {spec}, which is not a page module")
                    continue
                graph[m].append((target, number))
                if m in PURE and target not in PURE:
                    problems.append(f"page/{m}:{number}: pure module imports the DOM module {target}")
    # Every elementary cycle is reported once, by its smallest rotation.
    seen = set()

    def walk(start, node, path, lines):
        for target, number in graph[node]:
            if target == start:
                ordered = tuple(path)  # starts at its smallest module, see below
                if ordered not in seen:
                    seen.add(ordered)
                    where = ", ".join(f"{a}:{n}" for a, n in zip(path, lines + [number]))
                    problems.append(f"page/{start}:{lines[0] if lines else number}: import cycle "
                                    f"{' -> '.join(ordered + (ordered[0],))} (at {where})")
            elif target > start and target not in path:
                walk(start, target, path + [target], lines + [number])

    for m in modules:
        walk(m, m, [m], [])
    if show_graph:
        print("page module graph (module: imports):")
        for m in modules:
            kind = "pure" if m in PURE else "dom "
            print(f"  [{kind}] {m:17} {', '.join(t for t, _ in graph[m]) or '-'}")
    return len(modules)


counted = []
if run_cxx:
    counted.append(f"{cxx()} C++ files")
if run_page:
    counted.append(f"{page()} page modules")
for p in problems:
    print(p)
if problems:
    print(f"layer check: {len(problems)} violation(s) in {', '.join(counted)}")
    sys.exit(1)
print(f"layer check: no violation in {', '.join(counted)}")
PY
