"""The real program on a private sound server, side by side with paplay, sox's play and mpv on
the same null sink and file, in one run. whole_program.sh starts the server (PULSE_SERVER,
PULSE_PID, PULSE_PIDS, PULSE_KIND and BENCH_SINK in the environment) and Xvfb: PulseAudio, or
PipeWire (pipewire + wireplumber + pipewire-pulse).

  steady   CPU per second of steady playback: the client's threads plus the server's share for
           its stream (the server's processes over the same window, minus the idle server's);
           BENCH_RUNS rounds of every player (default 3; BENCH_PEERS=paplay,mpv names the
           peers, default all; BENCH_BASELINE=PATH[,PATH...] other builds of the program, in
           the same rounds), medians; and the wake-ups a second
           (context switches) of the client's and the server's threads
  timing   at a parec tap on the sink's monitor (5 ms latency, every read timestamped): first
           sound after Play, the last sound after Pause and Stop, the new position after a seek,
           each from the xdotool click; against a peer's instant action (paplay killed), whose
           delay is the tap's own
  idle     context switches of each of the program's threads with no file, a file stopped,
           paused and stopped after playing: an idle player wakes nothing
"""
import os
import re
import signal
import struct
import subprocess
import threading
import time

import whole_program as wp

RATE, BLOCK = wp.RATE, wp.BLOCK
SETTLE_S, WINDOW_S = 4, 12


def cpu_s(pid):
    """CPU seconds of the live threads of a process, from the scheduler's nanosecond counts."""
    return sum(wp.per_thread(pid).values())


def server_pid():
    return int(os.environ["PULSE_PID"])


def server_pids():
    return [int(p) for p in os.environ.get("PULSE_PIDS", os.environ["PULSE_PID"]).split()]


def server_kind():
    return "PipeWire" if os.environ.get("PULSE_KIND") == "pipewire" else "PulseAudio"


def server_cpu_s():
    return sum(cpu_s(p) for p in server_pids())


def server_switches():
    """{process/thread name: context switches} over the server's processes."""
    out = {}
    for pid in server_pids():
        with open(f"/proc/{pid}/comm") as f:
            proc = f.read().strip()
        for tid, (name, n) in switches(pid).items():
            key = f"{proc}/{name}"
            out[key] = out.get(key, 0) + n
    return out


def log_lines(text):
    """Lines of PulseAudio's log so far that hold `text` (debug level only)."""
    try:
        with open(os.path.join(os.environ["PULSE_DIR"], "server.log"), errors="replace") as f:
            return sum(1 for line in f if text in line)
    except OSError:
        return 0


def rewinds():
    return log_lines("Requesting rewind due to rewrite")


def underruns():
    """Underruns of a stream that the client's data ended (debug level only)."""
    return log_lines("Requesting rewind due to end of underrun")


def sink():
    return os.environ["BENCH_SINK"]


def tap_sink():
    return "bt_tap"


def set_default(name):
    subprocess.run(["pactl", "set-default-sink", name], check=True)


def streams():
    out = subprocess.run(["pactl", "list", "short", "sink-inputs"], capture_output=True,
                         text=True).stdout
    return len([l for l in out.splitlines() if l.strip()])


def write_counting(path, frames):
    """16-bit stereo frames that carry their number (left the low 16 bits, right the high 16
    bits plus one): a tap tells lost, repeated and skipped frames apart, and silence from sound."""
    fmt = struct.pack("<HHIIHH", 1, 2, RATE, RATE * BLOCK, BLOCK, 16)
    size = frames * BLOCK
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + size) + b"WAVE" + b"fmt " + struct.pack("<I", 16)
                + fmt + b"data" + struct.pack("<I", size))
        step = RATE
        for first in range(0, frames, step):
            n = min(step, frames - first)
            f.write(b"".join(struct.pack("<HH", (i & 0xFFFF), (i >> 16) + 1)
                             for i in range(first, first + n)))


class Tap(threading.Thread):
    """parec on the tap sink's monitor; every read kept with its arrival time."""

    def __init__(self):
        super().__init__(daemon=True)
        self.proc = subprocess.Popen(
            ["parec", f"--device={tap_sink()}.monitor", "--format=s16le", f"--rate={RATE}",
             "--channels=2", "--raw", "--latency-msec=5"], stdout=subprocess.PIPE)
        self.reads = []  # (arrival, bytes so far)
        self.data = bytearray()
        self.start()
        wp.retry(10, lambda: self.data or None, "the tap's first read")

    def run(self):
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 1 << 16)
            if not chunk:
                return
            self.data += chunk
            self.reads.append((time.monotonic(), len(self.data)))

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        self.join()

    def frames(self):
        """[(arrival, frame number or None for silence)] for every frame heard."""
        out, begin = [], 0
        for at, end in self.reads:
            for i in range(begin - begin % BLOCK, end - end % BLOCK, BLOCK):
                if i < begin:
                    continue
                lo, hi = struct.unpack_from("<HH", self.data, i)
                out.append((at, None if hi == 0 else ((hi - 1) << 16) | lo))
            begin = end - end % BLOCK
        return out

    def first_sound_after(self, t):
        for at, n in self.frames():
            if at >= t and n is not None:
                return at
        return None

    def last_sound_after(self, t, quiet_s=0.2):
        """Arrival of the last sounding frame before the first silence of quiet_s after t."""
        last, quiet_from = None, None
        for at, n in self.frames():
            if at < t:
                continue
            if n is not None:
                last, quiet_from = at, None
            elif quiet_from is None:
                quiet_from = at
            elif at - quiet_from >= quiet_s:
                return last if last is not None else quiet_from
        return last

    def jump_after(self, t):
        """Arrival of the first frame after t that does not follow the one before it."""
        prev = None
        for at, n in self.frames():
            if n is None:
                continue
            if at >= t and prev is not None and n != prev + 1:
                return at, prev, n
            prev = n
        return None


class ServerProgram:
    """The program with its default output choice (the server PULSE_SERVER names)."""

    def __init__(self, app, work, name):
        env = {k: v for k, v in os.environ.items() if k != "SDL_AUDIODRIVER"}
        env["QT_QPA_PLATFORM"] = "xcb"
        self.log = open(os.path.join(work, f"{name}.log"), "wb")
        self.proc = subprocess.Popen([app], env=env, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        self.main = wp.retry(20, lambda: wp.window("Brevitone"), "the Brevitone window")
        geo = dict(l.split("=") for l in wp.xdo("getwindowgeometry", "--shell",
                                                 self.main).split())
        self.width, self.height = int(geo["WIDTH"]), int(geo["HEIGHT"])

    def point(self, x, y, w, h):
        wp.xdo("mousemove", "--window", self.main, str((2 * x + w) * self.width // (2 * 217)),
               str((2 * y + h) * self.height // (2 * 62)))

    def click(self, x, y, w, h):
        """Clicks a control; the time just before the click is sent."""
        self.point(x, y, w, h)
        at = time.monotonic()
        wp.xdo("click", "--delay", "0", "1")
        return at

    def open(self, path):
        before = streams()
        self.click(8, 8, 27, 15)
        dialog = wp.retry(15, lambda: wp.window("Open"), "the file dialog")
        wp.xdo("windowfocus", "--sync", dialog)
        wp.xdo("mousemove", "1023", "767")
        wp.xdo("type", "--delay", "5", path)
        wp.xdo("key", "Return")
        wp.retry(10, lambda: wp.window("Open") is None or None, "the file dialog to close")
        # OPEN sets the player up: its stream appears on the server, corked.
        wp.retry(15, lambda: streams() > before or None, "the program's stream on the server")

    def play(self):
        return self.click(9, 43, 35, 10)

    def pause(self):
        return self.click(47, 43, 35, 10)

    def stop(self):
        return self.click(84, 43, 35, 10)

    def drag_seek_from_start(self, fraction):
        """While the thumb still stands at 0 (before the first position tick): press it, drag
        it to `fraction` of the slider and release; the time of the release."""
        x0 = 10 * self.width // 217 + 6
        y = (2 * 28 + 15) * self.height // (2 * 62)
        x1 = (10 + int(198 * fraction)) * self.width // 217
        wp.xdo("mousemove", "--window", self.main, str(x0), str(y))
        wp.xdo("mousedown", "1")
        wp.xdo("mousemove", "--window", self.main, str((x0 + x1) // 2), str(y))
        wp.xdo("mousemove", "--window", self.main, str(x1), str(y))
        at = time.monotonic()
        wp.xdo("mouseup", "1")
        return at

    def page_forward(self):
        """A click in the slider's channel right of the thumb: one page (2000 frames) on."""
        return self.click(196, 28, 10, 15)

    def ok(self):
        self.click(175, 43, 35, 10)
        _, status, _ = os.wait4(self.proc.pid, 0)
        self.log.close()
        return status


def steady_window(client_pid, by_thread=None):
    """{client, server: CPU seconds per second, wakeups: {thread: per second}, rewinds: per
    second} over WINDOW_S of steady playback; by_thread, if given, gets the client's CPU per
    thread name."""
    time.sleep(SETTLE_S)
    t0, s0 = wp.per_thread(client_pid), server_cpu_s()
    w0, v0, r0, u0 = switches(client_pid), server_switches(), rewinds(), underruns()
    time.sleep(WINDOW_S)
    t1, s1 = wp.per_thread(client_pid), server_cpu_s()
    w1, v1, r1, u1 = switches(client_pid), server_switches(), rewinds(), underruns()
    if by_thread is not None:
        named = wp.names(client_pid)
        for tid, v in t1.items():
            # The window thread is named after the program's file: one name for every build.
            name = "window" if tid == str(client_pid) else named.get(tid, "?")
            by_thread[name] = by_thread.get(name, 0) + (v - t0.get(tid, 0)) / WINDOW_S
    wakeups = {}
    for tid, (name, n) in w1.items():
        if by_thread is not None and tid == str(client_pid):
            name = "window"  # a build of ours
        name = re.sub(r"\d+$", "#", name)
        wakeups[name] = wakeups.get(name, 0) + (n - w0.get(tid, (name, 0))[1]) / WINDOW_S
    for name, n in v1.items():
        wakeups["server " + name] = (n - v0.get(name, 0)) / WINDOW_S
    return {"client": wp.window_cpu(t0, t1) / WINDOW_S, "server": (s1 - s0) / WINDOW_S,
            "wakeups": {k: v for k, v in wakeups.items() if v > 0},
            "rewinds": (r1 - r0) / WINDOW_S, "underruns": (u1 - u0) / WINDOW_S}


PEERS = ("brevitone", "paplay", "sox play", "mpv")


def baselines():
    """{row name: path} of the other builds BENCH_BASELINE names (PATH[,PATH...])."""
    paths = [p for p in os.environ.get("BENCH_BASELINE", "").split(",") if p]
    return {("baseline" if i == 0 else f"baseline {i + 1}"): p for i, p in enumerate(paths)}


def run_steady(app, work, wav, rounds=None):
    """Every player on the same sink and file, one after another, `rounds` times."""
    rounds = rounds or int(os.environ.get("BENCH_RUNS", "3"))
    assert streams() == 0, "another client plays on the bench's server"
    set_default(sink())
    s0 = server_cpu_s()
    time.sleep(WINDOW_S)
    results = {"server idle": (server_cpu_s() - s0) / WINDOW_S, "threads": {}, "rounds": rounds}
    # Other builds of the program (BENCH_BASELINE), measured in the same rounds: what a change
    # costs, side by side.
    others = baselines()
    for name in list(PEERS) + list(others):
        results[name] = []

    env = dict(os.environ, AUDIODRIVER="pulseaudio")
    peers = {
        "paplay": ["paplay", f"--device={sink()}", wav],
        "sox play": ["play", "-q", wav],
        "mpv": ["mpv", "--no-config", "--no-video", "--really-quiet", "--ao=pulse",
                f"--audio-device=pulse/{sink()}", wav],
    }
    only = os.environ.get("BENCH_PEERS")
    if only is not None:
        peers = {k: v for k, v in peers.items() if k in only.split(",")}
        for name in set(PEERS[1:]) - set(peers):
            results[name] = None
    for _ in range(rounds):
        p = ServerProgram(app, work, "steady")
        p.open(wav)
        p.play()
        threads = {}
        results["brevitone"].append(steady_window(p.proc.pid, threads))
        for k, v in threads.items():
            results["threads"].setdefault("brevitone", {}).setdefault(k, []).append(v)
        p.ok()
        for name, path in others.items():
            p = ServerProgram(path, work, "baseline")
            p.open(wav)
            p.play()
            threads = {}
            results[name].append(steady_window(p.proc.pid, threads))
            for k, v in threads.items():
                results["threads"].setdefault(name, {}).setdefault(k, []).append(v)
            p.ok()
        for name, cmd in peers.items():
            if results[name] is None:
                continue
            try:
                proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            except FileNotFoundError:
                results[name] = None
                continue
            wp.retry(10, lambda: streams() > 0 or None, f"{name}'s stream")
            results[name].append(steady_window(proc.pid))
            proc.kill()
            proc.wait()
            wp.retry(10, lambda: streams() == 0 or None, f"{name}'s stream to go")
    return results


def median(values):
    v = sorted(values)
    n = len(v)
    return (v[n // 2] + v[(n - 1) // 2]) / 2 if n else 0.0


def show_steady(r):
    idle = r["server idle"]
    print(f"== steady playback on {server_kind()}, {WINDOW_S} s windows after {SETTLE_S} s "
          f"(44.1 kHz 16-bit stereo), medians of {r['rounds']} rounds; idle server "
          f"{idle * 1e3:.3f} ms/s")
    print("   player          client ms/s  server ms/s  total ms/s  / paplay  totals of the runs")
    rows = {}
    for name in PEERS[:1] + tuple(baselines()) + PEERS[1:]:
        if not r.get(name):
            print(f"   {name:15} not run (not installed, or not in BENCH_PEERS)")
            continue
        totals = [(w["client"] + w["server"] - idle) * 1e3 for w in r[name]]
        rows[name] = (median([w["client"] * 1e3 for w in r[name]]),
                      median([(w["server"] - idle) * 1e3 for w in r[name]]), median(totals),
                      totals)
    base = rows["paplay"][2] if "paplay" in rows else None
    for name, (c, s, t, totals) in rows.items():
        ratio = f"{t / base:8.2f}" if base else "       -"
        print(f"   {name:15} {c:11.3f}  {s:11.3f}  {t:10.3f}  {ratio}  "
              + " ".join(f"{x:.2f}" for x in totals))
    for name, threads in r["threads"].items():
        print(f"   {name} by thread, ms/s: " + ", ".join(
            f"{k} {median(v) * 1e3:.3f}"
            for k, v in sorted(threads.items(), key=lambda kv: -median(kv[1]))
            if median(v) > 0.000005))
    for name in rows:
        keys = sorted({k for w in r[name] for k in w["wakeups"]})
        wake = {k: median([w["wakeups"].get(k, 0) for w in r[name]]) for k in keys}
        text = ", ".join(f"{k} {v:.1f}" for k, v in sorted(wake.items(), key=lambda kv: -kv[1])
                         if v >= 0.05)
        line = f"   {name} wake-ups a second: {text}"
        rew = median([w["rewinds"] for w in r[name]])
        if rew:
            line += f"; rewinds for a rewrite {rew:.2f}/s"
        und = median([w["underruns"] for w in r[name]])
        if und:
            line += f"; underruns {und:.2f}/s"
        print(line)
    ours = rows["brevitone"][2]
    goal = 1.0 if server_kind() == "PulseAudio" else (base or ours)
    print(f"   goal: ours at most {goal:.3f} ms/s: {'met' if ours <= goal else 'MISSED'} "
          f"({ours:.3f})")


def run_timing(app, work, wav):
    """Latencies at the tap, each from its click; the peer's kill gives the tap's own delay."""
    # A sink that never rewinds: its monitor carries each frame once, as it was played.
    module = subprocess.run(
        ["pactl", "load-module", "module-null-sink", "norewinds=1", f"sink_name={tap_sink()}",
         "format=s16le", f"rate={RATE}", "channels=2", "channel_map=front-left,front-right"],
        capture_output=True, text=True, check=True).stdout.strip()
    set_default(tap_sink())
    tap = Tap()
    out = {}
    try:
        peer = subprocess.Popen(["paplay", f"--device={tap_sink()}", wav],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wp.retry(10, lambda: tap.first_sound_after(0) or None, "paplay's sound")
        time.sleep(1)
        t = time.monotonic()
        peer.send_signal(signal.SIGKILL)
        peer.wait()
        time.sleep(0.5)
        out["tap"] = tap.last_sound_after(t) - t

        p = ServerProgram(app, work, "timing")
        p.open(wav)
        time.sleep(0.5)
        t = p.play()
        time.sleep(0.25)
        out["first sound"] = tap.first_sound_after(t) - t
        t = p.drag_seek_from_start(0.5)
        time.sleep(1.5)
        jump = tap.jump_after(t)
        out["seek"] = jump[0] - t if jump else None
        out["seek frames"] = (jump[1], jump[2]) if jump else None
        t = p.pause()
        time.sleep(1)
        out["pause"] = tap.last_sound_after(t) - t
        p.play()
        time.sleep(2)
        t = p.page_forward()
        time.sleep(1.5)
        jump = tap.jump_after(t)
        out["page"] = jump[0] - t if jump else None
        t = p.stop()
        time.sleep(1)
        out["stop"] = tap.last_sound_after(t) - t
        p.ok()
    finally:
        tap.close()
        set_default(sink())
        subprocess.run(["pactl", "unload-module", module], check=True)
    return out


def show_timing(r):
    tap = r["tap"]
    print("== at the tap (parec, 5 ms), from the click; the tap's own delay is that of paplay "
          f"killed: {tap * 1e3:.1f} ms")
    for name, limit in (("first sound", 50), ("pause", 20), ("stop", 20), ("seek", 20)):
        v = r.get(name)
        if v is None:
            print(f"   {name:12} not heard")
            continue
        net = (v - tap) * 1e3
        print(f"   {name:12} {v * 1e3:7.1f} ms at the tap, {net:7.1f} ms past the tap's own "
              f"delay (target {limit} ms: {'met' if net <= limit else 'MISSED'})")
    if r.get("seek frames"):
        a, b = r["seek frames"]
        print(f"   the seek (a drag of the thumb, released) went from frame {a} to {b}")
    if r.get("page") is not None:
        print(f"   a page step (a click in the slider's channel) is heard after "
              f"{(r['page'] - tap) * 1e3:.1f} ms past the tap's delay (target 20 ms: "
              f"{'met' if (r['page'] - tap) * 1e3 <= 20 else 'MISSED'}); the steps that follow "
              "a step within 60 ms wait for the thumb to rest")


def switches(pid):
    """{tid: (name, voluntary + involuntary context switches)}."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                text = f.read()
        except OSError:
            continue
        n = sum(int(v) for v in re.findall(r"^(?:non)?voluntary_ctxt_switches:\s+(\d+)", text,
                                           re.M))
        out[tid] = (name, n)
    return out


def wakeups(pid, seconds):
    a = switches(pid)
    time.sleep(seconds)
    b = switches(pid)
    return {f"{b[t][0]} ({t})": b[t][1] - a[t][1] for t in b if t in a and b[t][1] > a[t][1]}


def run_idle(app, work, wav, seconds=5):
    p = ServerProgram(app, work, "idle")
    out = {}
    time.sleep(1)
    out["no file"] = wakeups(p.proc.pid, seconds)
    p.open(wav)
    time.sleep(1)
    out["opened, stopped"] = wakeups(p.proc.pid, seconds)
    p.play()
    time.sleep(2)
    p.pause()
    time.sleep(1)
    out["paused"] = wakeups(p.proc.pid, seconds)
    p.stop()
    time.sleep(1)
    out["stopped after playing"] = wakeups(p.proc.pid, seconds)
    p.ok()
    return out


def show_idle(r, seconds=5):
    print(f"== idle: context switches of the program's threads in {seconds} s")
    for state, threads in r.items():
        text = ", ".join(f"{k}: {v}" for k, v in sorted(threads.items())) or "none"
        print(f"   {state:22} {text}")
