#!/usr/bin/env python3
"""Where the start-up's resident memory is: starts a program the way
bench_startup does (private Xvfb, fresh home), waits for its "first paint"
start-up mark plus the benchmark's settling time, and prints VmHWM, the
resident and dirty kB per mapped file (and anonymous memory), largest first.
    bench/startup_rss_map.py PROGRAM [ARGS...]
A program without start-up marks (the floor window) is read 1.5 s after
its start. RSS_MAP_SECTIONS=FILE (or "-" for the program) also prints the
resident kB of each of that file's sections."""
import os, re, select, subprocess, sys, tempfile, time, collections


def smaps(pid):
    per = collections.OrderedDict()
    name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split()
            if '-' in head[0] and len(head) >= 5 and not head[0].endswith(':'):
                name = head[5] if len(head) > 5 else '[anon]'
                per.setdefault(name, [0, 0, 0])
            elif head[0] == 'Rss:':
                per[name][0] += int(head[1])
            elif head[0] in ('Private_Dirty:', 'Shared_Dirty:'):
                per[name][1] += int(head[1])
            elif head[0] == 'Anonymous:':
                per[name][2] += int(head[1])
    return per


def areas(pid, path):
    """Resident kB of each mapped area of `path`: (range, perms, Rss, dirty)."""
    out, cur = [], None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split()
            if '-' in head[0] and len(head) >= 5 and not head[0].endswith(':'):
                cur = [head[0], head[1], 0, 0] if len(head) > 5 and head[5] == path else None
                if cur:
                    out.append(cur)
            elif cur and head[0] == 'Rss:':
                cur[2] += int(head[1])
            elif cur and head[0] in ('Private_Dirty:', 'Shared_Dirty:'):
                cur[3] += int(head[1])
    return out


def sections(pid, path, base):
    """Resident kB of each allocated section of `path` mapped at `base`."""
    out = []
    text = subprocess.run(["readelf", "-SW", path], capture_output=True, text=True).stdout
    with open(f"/proc/{pid}/pagemap", "rb") as pm:
        for m in re.finditer(r"\]\s+(\S+)\s+\S+\s+([0-9a-f]{16})\s+[0-9a-f]+\s+([0-9a-f]+)\s+\S+\s+(\S*A\S*)\s", text):
            name, addr, size = m.group(1), int(m.group(2), 16), int(m.group(3), 16)
            if not addr or not size:
                continue
            first, last = (base + addr) // 4096, (base + addr + size - 1) // 4096
            pm.seek(first * 8)
            words = pm.read((last - first + 1) * 8)
            present = sum(1 for i in range(0, len(words), 8) if words[i + 7] & 0x80)
            out.append((name, size // 1024, present * 4))
    return out


def status(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key):
                return line.split()[1]


def main():
    program = sys.argv[1:]
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1440x900x24", "-nolisten", "tcp"],
                            pass_fds=[w], stderr=subprocess.DEVNULL)
    os.close(w)
    display = ":" + os.read(r, 16).decode().strip()
    home = tempfile.mkdtemp()
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("XDG_") and k not in ("HOME", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    for sub in ("config", "data", "cache", "state", "runtime"):
        os.makedirs(f"{home}/{sub}")
    os.chmod(f"{home}/runtime", 0o700)
    env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/config", XDG_DATA_HOME=f"{home}/data",
               XDG_CACHE_HOME=f"{home}/cache", XDG_STATE_HOME=f"{home}/state", XDG_RUNTIME_DIR=f"{home}/runtime",
               DISPLAY=display, QT_QPA_PLATFORM="xcb", NOLVA_STARTUP_TRACE=str(time.clock_gettime_ns(time.CLOCK_MONOTONIC)))
    p = subprocess.Popen(program, env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL)
    deadline = time.monotonic() + 1.5
    buf = b""
    while time.monotonic() < deadline + 13:
        ready, _, _ = select.select([p.stderr], [], [], 0.05)
        if ready:
            chunk = os.read(p.stderr.fileno(), 65536)
            buf += chunk
            if b"first paint" in buf:
                deadline = time.monotonic()
                break
        if b"start" not in buf and time.monotonic() > deadline:
            break
    time.sleep(0.7)
    per = smaps(p.pid)
    own = areas(p.pid, os.path.realpath(program[0]))
    target = os.environ.get("RSS_MAP_SECTIONS")
    secs = []
    if target:
        target = os.path.realpath(program[0] if target == "-" else target)
        mine = areas(p.pid, target)
        if mine:
            secs = sections(p.pid, target, int(mine[0][0].split('-')[0], 16))
    hwm, rss, threads = status(p.pid, "VmHWM"), status(p.pid, "VmRSS"), status(p.pid, "Threads")
    p.terminate()
    p.wait()
    xvfb.terminate()
    xvfb.wait()
    print(f"VmHWM {hwm} kB, VmRSS {rss} kB, threads {threads}")
    for rng, perms, rss_kb, dirty in own:
        print(f"  {program[0]} {rng} {perms}: Rss {rss_kb} kB, dirty {dirty} kB")
    for name, size_kb, rss_kb in secs:
        print(f"    section {name}: {size_kb} kB, resident {rss_kb} kB")
    print(f"{'Rss kB':>8} {'dirty':>8} {'anon':>8}  mapping")
    for name, (rss_kb, dirty, anon) in sorted(per.items(), key=lambda kv: -kv[1][0]):
        if rss_kb:
            print(f"{rss_kb:8d} {dirty:8d} {anon:8d}  {name}")


try:
    main()
except BrokenPipeError:
    pass
