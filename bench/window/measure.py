"""Idle cost, memory and start-up time of the widget beside a bare WebKitGTK window of the same
kind, in one run. Started by measure.sh, which builds the helpers; see there for the command.

The widget runs with both providers answering: a loopback HTTP server stands in for the Claude
API host (with a credentials file) and the fake Codex app-server of the tests for Codex. Every
program gets a fresh HOME and XDG directories. For each program:

- start to first visible frame, `runs` times: from just before the program is started to the
  first screen frame in which a pixel inside its window differs from the screen before the start
  (first_frame.c); for the bare window also to its page's first script;
- one long run of both side by side: memory (PSS, private, anonymous, per process, and the
  tree's footprint) at 10 s and at `settle` s, idle CPU of each process tree between those two
  readings with the pointer away, then CPU with the pointer on each window in turn (the widget's
  hover card open) and the memory after that.

Figures are given as widget / bare ratios of this run.
"""

import argparse
import http.server
import json
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

TICK = os.sysconf("SC_CLK_TCK")
MIN = 60_000


def now_ms():
    return time.time_ns() // 1_000_000


def iso(ms):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(ms / 1000))


# ---- stand-ins ------------------------------------------------------------------------------

class ClaudeHandler(http.server.BaseHTTPRequestHandler):
    """The Claude API's profile and usage answers: a session at 42 % and a week at 71 %."""

    requests = 0

    def do_GET(self):
        ClaudeHandler.requests += 1
        now = now_ms()
        bodies = {
            "/api/oauth/profile": {
                "account": {"uuid": "0b9f4c8e-6a1d-4f7e-9c2b-5d3e8a7f1c60", "email": "jane.doe@example.com"},
                "organization": {"uuid": "7e2d1c3b-4a5f-4e6d-8c9b-0a1f2e3d4c5b", "name": "Acme Research"},
            },
            "/api/oauth/usage": {
                "five_hour": {"utilization": 42.4, "resets_at": iso(now + 40 * MIN)},
                "seven_day": {"utilization": 71, "resets_at": iso(now + (3 * 1440 + 120) * MIN)},
            },
        }
        body = bodies.get(self.path.split("?")[0])
        data = json.dumps(body if body is not None else {}).encode()
        self.send_response(200 if body is not None else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def codex_scenario():
    now = int(time.time())
    account = {"account": {"type": "chatgpt", "email": "sam.roe@example.com", "planType": "plus"},
               "requiresOpenaiAuth": True}
    limits = {"rateLimitsByLimitId": {"codex": {
        "primary": {"usedPercent": 12.5, "windowDurationMins": 300, "resetsAt": now + 95 * 60},
        "secondary": {"usedPercent": 88, "windowDurationMins": 10080, "resetsAt": now + 2 * 86400 + 5 * 3600},
        "planType": "plus"}}}

    def reply(i, result):
        return {"send_json": {"id": i, "result": result}}

    return {"steps": [{"read": 1}, reply(1, {"userAgent": "fake"}), {"read": 1}, {"read": 1},
                      reply(2, account), {"read": 1}, reply(3, limits), {"read": 1}, reply(4, account)]}


# ---- processes ------------------------------------------------------------------------------

def children_of(pid):
    # A child belongs to the thread that started it: every thread's list counts.
    out = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                out.extend(int(p) for p in f.read().split())
        except OSError:
            pass
    return out


def tree(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children_of(p))
    return out


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def kind_of(pid, root):
    name = comm(pid)
    if pid == root:
        return "ui"
    if name.startswith("WebKitWebProces"):
        return "web"
    if name.startswith("WebKitNetworkPr"):
        return "network"
    if name in ("bwrap", "xdg-dbus-proxy"):
        return "sandbox"
    return "stand-in"


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError, ValueError):
        return None


def memory(pid):
    """(PSS, private, anonymous) in KiB. Private counts file pages that no other process maps at
    the moment (library code too), so it moves with what else runs on the machine; anonymous
    memory (heap, buffers, stacks) does not."""
    pss = priv = anon = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key == "Pss":
                    pss = int(rest.split()[0])
                elif key in ("Private_Clean", "Private_Dirty"):
                    priv += int(rest.split()[0])
                elif key == "Anonymous":
                    anon = int(rest.split()[0])
    except (OSError, ValueError):
        return None
    return pss, priv, anon


PAGE = os.sysconf("SC_PAGE_SIZE")


def frames(pid):
    """The physical frames of the process's resident pages (needs root), or None."""
    out = set()
    try:
        with open(f"/proc/{pid}/smaps") as maps, open(f"/proc/{pid}/pagemap", "rb") as pagemap:
            start = end = None
            for line in maps:
                head = line.split(None, 1)[0]
                if "-" in head and ":" not in head:
                    start, end = (int(x, 16) for x in head.split("-"))
                elif head == "Rss:" and int(line.split()[1]) > 0:
                    pagemap.seek(start // PAGE * 8)
                    data = pagemap.read((end - start) // PAGE * 8)
                    for (entry,) in struct.iter_unpack("<Q", data):
                        if entry >> 63 and entry & ((1 << 55) - 1):
                            out.add(entry & ((1 << 55) - 1))
    except (OSError, ValueError):
        return None
    return out


def footprint(pids):
    """KiB of distinct resident pages of these processes together: each page the tree holds
    counted once, whoever else maps it, so unlike PSS it does not move with other programs."""
    seen = set()
    for p in pids:
        seen |= frames(p) or set()
    return len(seen) * PAGE // 1024


class Reading:
    """CPU ticks and memory of every process of the tree at one moment, by kind."""

    def __init__(self, root):
        self.time = time.monotonic()
        self.ticks, self.mem, self.kinds = {}, {}, {}
        for p in tree(root):
            t, m = cpu_ticks(p), memory(p)
            if t is None or m is None:
                continue
            self.ticks[p], self.mem[p], self.kinds[p] = t, m, kind_of(p, root)
        self.footprint = footprint([p for p in self.kinds if self.kinds[p] in OWN])


KINDS = ("ui", "web", "network", "sandbox", "stand-in")
OWN = ("ui", "web", "network", "sandbox")  # the tree without the stand-ins


def cpu_percent(a, b, kinds=OWN):
    """Per cent of one core used between two readings by the processes of these kinds."""
    ticks = sum(t - a.ticks.get(p, 0) for p, t in b.ticks.items() if b.kinds[p] in kinds)
    return 100.0 * ticks / TICK / (b.time - a.time)


def mem_of(r, kinds=OWN):
    """(PSS, private, anonymous) of the processes of these kinds, in KiB."""
    return tuple(sum(m[i] for p, m in r.mem.items() if r.kinds[p] in kinds) for i in range(3))


def mem_text(r, kinds=OWN):
    return "/".join(f"{v / 1024:.1f}" for v in mem_of(r, kinds))


# ---- programs -------------------------------------------------------------------------------

class Program:
    def __init__(self, name, title, argv, work, env_for):
        self.name, self.title, self.argv, self.work, self.env_for = name, title, argv, work, env_for

    def prepare(self):
        """A fresh home and the environment for one start, made before the clock starts."""
        home = tempfile.mkdtemp(dir=self.work)
        env = dict(os.environ)
        env.update({"HOME": f"{home}/home", "XDG_CONFIG_HOME": f"{home}/config",
                    "XDG_DATA_HOME": f"{home}/data", "XDG_CACHE_HOME": f"{home}/cache"})
        for d in ("home", "config", "data", "cache"):
            os.makedirs(f"{home}/{d}")
        env.update(self.env_for(home))
        return home, env

    def start(self, prepared):
        home, env = prepared
        proc = subprocess.Popen(self.argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True, start_new_session=True)
        proc.home = home
        return proc

    def stop(self, proc):
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        # The web processes end with their parent; the next start is timed by the window's title.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if subprocess.run(["xwininfo", "-name", self.title], capture_output=True).returncode != 0:
                break
            time.sleep(0.02)
        time.sleep(1)
        shutil.rmtree(proc.home, ignore_errors=True)


def read_lines(stream, out, key):
    for line in stream:
        parts = line.split()
        if parts:
            out.setdefault(key + parts[0], line.strip())


def timed_start(program, poller):
    """Starts the program under the frame watcher; returns (its process, {event: ms from start})."""
    watch = subprocess.Popen([poller, program.title, "30000"], stdout=subprocess.PIPE, text=True)
    assert watch.stdout.readline().strip() == "ready"
    events = {}
    prepared = program.prepare()
    start = now_ms()
    proc = program.start(prepared)
    reader = threading.Thread(target=read_lines, args=(proc.stdout, events, "own:"), daemon=True)
    reader.start()
    for line in watch.stdout:
        parts = line.split()
        if parts[0] in ("mapped", "painted"):
            events[parts[0]] = int(parts[1]) - start
            if parts[0] == "painted":
                events["geometry"] = parts[2]
        if parts[0] in ("painted", "timeout"):
            break
    watch.wait()
    # The bare page reports its first script itself.
    deadline = time.monotonic() + 2
    while "own:script" not in events and time.monotonic() < deadline and proc.poll() is None:
        time.sleep(0.01)
    if "own:script" in events:
        events["script"] = int(events["own:script"].split()[1]) - start
    return proc, events


def geometry(title):
    out = subprocess.run(["xwininfo", "-name", title], capture_output=True, text=True).stdout
    val = {}
    for line in out.splitlines():
        k, _, v = line.strip().partition(":")
        val[k] = v.strip()
    try:
        return (int(val["Absolute upper-left X"]), int(val["Absolute upper-left Y"]),
                int(val["Width"]), int(val["Height"]))
    except (KeyError, ValueError):
        return None


def pointer_away():
    subprocess.run(["xdotool", "mousemove", "1279", "719"], check=False)


def sleep_until(t0, seconds):
    left = t0 + seconds - time.monotonic()
    if left > 0:
        time.sleep(left)


def hover_on(program, proc, hover):
    """Readings around `hover` seconds with the pointer on the program's window (on the widget's
    first pill, also where its window keeps a clear frame around the content, so the hover card
    opens)."""
    before = geometry(program.title)
    x, y, w, h = before
    subprocess.run(["xdotool", "mousemove", str(x + w * 15 // 100), str(y + h * 30 // 100)], check=False)
    time.sleep(3)
    hover_a = Reading(proc.pid)
    time.sleep(hover)
    hover_b = Reading(proc.pid)
    during = geometry(program.title)
    pointer_away()
    time.sleep(3)
    return {"hover_a": hover_a, "hover_b": hover_b, "closed_geometry": before, "hover_geometry": during}


def long_runs(programs, poller, settle, hover):
    """Both programs run side by side, so that whatever else on the machine maps the same
    libraries weighs on the PSS of both alike: readings of both at 10 s and at `settle` s with
    the pointer away, then the pointer on each window in turn, then a last reading of both."""
    pointer_away()
    running = []
    try:
        for program in programs:
            proc, _ = timed_start(program, poller)
            running.append((program, proc))
            # Side by side, not on top of each other.
            if program.name == "bare":
                subprocess.run(["xdotool", "search", "--name", program.title, "windowmove", "640", "400"],
                               capture_output=True)
        t0 = time.monotonic()
        out = {program.name: {} for program, _ in running}
        sleep_until(t0, 10)
        for program, proc in running:
            out[program.name]["early"] = Reading(proc.pid)
        sleep_until(t0, settle)
        for program, proc in running:
            out[program.name]["late"] = Reading(proc.pid)
        for program, proc in running:
            out[program.name].update(hover_on(program, proc, hover))
        for program, proc in running:
            out[program.name]["after"] = Reading(proc.pid)
        return out
    finally:
        pointer_away()
        for program, proc in running:
            program.stop(proc)


def mib(kib):
    return kib / 1024


def per_kind(r):
    parts = []
    for k in KINDS:
        pids = [p for p in r.mem if r.kinds[p] == k]
        if not pids:
            continue
        parts.append(f"{k} {mem_text(r, (k,))}")
    return ", ".join(parts)


def cpu_by_kind(a, b):
    parts = []
    for k in KINDS:
        if any(b.kinds[p] == k for p in b.ticks):
            parts.append(f"{k} {cpu_percent(a, b, (k,)):.2f}")
    return ", ".join(parts)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--widget", required=True)
    ap.add_argument("--codex", required=True)
    ap.add_argument("--bare", required=True)
    ap.add_argument("--poller", required=True)
    ap.add_argument("--settle", type=int, default=60)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--hover", type=int, default=20)
    ap.add_argument("--only", choices=("widget", "bare"))
    args = ap.parse_args()
    if args.settle < 20:
        sys.exit("the second reading needs at least 20 s")

    pointer_away()
    work = tempfile.mkdtemp(prefix="vantor-bench-")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ClaudeHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]

    def widget_env(home):
        with open(f"{home}/credentials.json", "w") as f:
            json.dump({"claudeAiOauth": {"accessToken": "sk-ant-oat01-BENCH", "expiresAt": now_ms() + 3_600_000,
                                         "subscriptionType": "max"}}, f)
        with open(f"{home}/codex.json", "w") as f:
            json.dump(codex_scenario(), f)
        return {"CLAUDE_CONFIG_DIR": f"{home}/claude", "VANTOR_CREDENTIALS": f"{home}/credentials.json",
                "VANTOR_CLAUDE_API_BASE": f"http://127.0.0.1:{port}",
                "VANTOR_CLAUDE_WEB_BASE": f"http://127.0.0.1:{port}",
                "VANTOR_CODEX_BIN": args.codex, "VANTOR_FAKE_CODEX_SCENARIO": f"{home}/codex.json",
                "PATH": "/usr/bin:/bin"}

    programs = [Program("widget", "Vantor", [args.widget], work, widget_env),
                Program("bare", "Bare WebKit", [args.bare], work, lambda home: {})]
    if args.only:
        programs = [p for p in programs if p.name == args.only]
    results = {}
    try:
        for program in programs:
            starts = []
            for _ in range(args.runs):
                proc, events = timed_start(program, args.poller)
                program.stop(proc)
                starts.append(events)
            results[program.name] = {"starts": starts}
        for name, long in long_runs(programs, args.poller, args.settle, args.hover).items():
            results[name]["long"] = long
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)

    settle = args.settle
    print(f"WebKitGTK {subprocess.run(['pkg-config', '--modversion', 'webkit2gtk-4.1'], capture_output=True, text=True).stdout.strip()}, "
          f"{args.runs} starts each, readings at 10 s and {settle} s, pointer on the window for {args.hover} s; "
          f"Claude stand-in answered {ClaudeHandler.requests} requests")
    print("memory as PSS/private/anonymous MiB (footprint: the tree's distinct resident pages); CPU as % of one core; tree = ui + web + network (+ sandbox), stand-ins apart")
    summary = {}
    for name, res in results.items():
        lr = res["long"]
        painted = [s.get("painted") for s in res["starts"]]
        scripts = [s.get("script") for s in res["starts"] if "script" in s]
        mapped = [s.get("mapped") for s in res["starts"]]
        print(f"\n{name}:")
        print(f"  start to mapped (ms):        {mapped}")
        print(f"  start to first frame (ms):   {painted}  median {statistics.median([p for p in painted if p is not None] or [0]):.0f}")
        if scripts:
            print(f"  start to first script (ms):  {scripts}  median {statistics.median(scripts):.0f}")
        e, l = lr["early"], lr["late"]
        print(f"  memory at 10 s:      tree {mem_text(e)}, footprint {mib(e.footprint):.1f}  ({per_kind(e)})")
        print(f"  memory at {settle} s:      tree {mem_text(l)}, footprint {mib(l.footprint):.1f}  ({per_kind(l)})")
        print(f"  memory after hover:  tree {mem_text(lr['after'])}, footprint {mib(lr['after'].footprint):.1f}  ({per_kind(lr['after'])})")
        idle = cpu_percent(e, l)
        hover = cpu_percent(lr["hover_a"], lr["hover_b"])
        print(f"  idle CPU 10-{settle} s:   tree {idle:.2f}  ({cpu_by_kind(e, l)})")
        print(f"  CPU, pointer on it:  tree {hover:.2f}  ({cpu_by_kind(lr['hover_a'], lr['hover_b'])})"
              f"  window {lr['closed_geometry'][2]}x{lr['closed_geometry'][3]} -> "
              f"{lr['hover_geometry'][2]}x{lr['hover_geometry'][3]}" if lr["hover_geometry"] else "")
        summary[name] = {
            "frame": statistics.median([p for p in painted if p is not None] or [0]),
            "script": statistics.median(scripts) if scripts else None,
            "idle": idle, "hover": hover,
            "pss10": mem_of(e)[0], "pss60": mem_of(l)[0], "priv10": mem_of(e)[1], "priv60": mem_of(l)[1],
            "pss_after": mem_of(lr["after"])[0], "anon10": mem_of(e)[2], "anon60": mem_of(l)[2],
            "anon_after": mem_of(lr["after"])[2], "fp10": e.footprint, "fp60": l.footprint,
            "fp_after": lr["after"].footprint,
        }
    if "widget" in summary and "bare" in summary:
        w, b = summary["widget"], summary["bare"]
        ratio = lambda x, y: f"{x / y:.2f}x" if y else "n/a"
        print("\nwidget / bare, this run:")
        print(f"  idle CPU:                         {w['idle']:.2f} % / {b['idle']:.2f} % = {ratio(w['idle'], b['idle'])}")
        print(f"  CPU with the pointer on it:       {w['hover']:.2f} % / {b['hover']:.2f} % = {ratio(w['hover'], b['hover'])}")
        print(f"  PSS at 10 s:                      {mib(w['pss10']):.1f} / {mib(b['pss10']):.1f} MiB = {ratio(w['pss10'], b['pss10'])}")
        print(f"  PSS at {settle} s:                      {mib(w['pss60']):.1f} / {mib(b['pss60']):.1f} MiB = {ratio(w['pss60'], b['pss60'])}")
        print(f"  PSS after the card/hover:         {mib(w['pss_after']):.1f} / {mib(b['pss_after']):.1f} MiB = {ratio(w['pss_after'], b['pss_after'])}")
        print(f"  private at 10 s:                  {mib(w['priv10']):.1f} / {mib(b['priv10']):.1f} MiB = {ratio(w['priv10'], b['priv10'])}")
        print(f"  private at {settle} s:                  {mib(w['priv60']):.1f} / {mib(b['priv60']):.1f} MiB = {ratio(w['priv60'], b['priv60'])}")
        print(f"  anonymous at 10 s:                {mib(w['anon10']):.1f} / {mib(b['anon10']):.1f} MiB = {ratio(w['anon10'], b['anon10'])}")
        print(f"  anonymous at {settle} s:                {mib(w['anon60']):.1f} / {mib(b['anon60']):.1f} MiB = {ratio(w['anon60'], b['anon60'])}")
        print(f"  anonymous after the card/hover:   {mib(w['anon_after']):.1f} / {mib(b['anon_after']):.1f} MiB = {ratio(w['anon_after'], b['anon_after'])}")
        print(f"  footprint at 10 s:                {mib(w['fp10']):.1f} / {mib(b['fp10']):.1f} MiB = {ratio(w['fp10'], b['fp10'])}")
        print(f"  footprint at {settle} s:                {mib(w['fp60']):.1f} / {mib(b['fp60']):.1f} MiB = {ratio(w['fp60'], b['fp60'])}")
        print(f"  footprint after the card/hover:   {mib(w['fp_after']):.1f} / {mib(b['fp_after']):.1f} MiB = {ratio(w['fp_after'], b['fp_after'])}")
        print(f"  first frame / bare first frame:   {w['frame']:.0f} / {b['frame']:.0f} ms = {ratio(w['frame'], b['frame'])}")
        if b["script"]:
            print(f"  first frame / bare first script:  {w['frame']:.0f} / {b['script']:.0f} ms = {ratio(w['frame'], b['script'])}")


if __name__ == "__main__":
    main()
