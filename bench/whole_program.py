#!/usr/bin/env python3
"""The real program on an X server, measured from the outside: CPU, peak memory, first sound.

  whole_program.py BREVITONE WORKDIR [steady|timing|idle-server|idle|1s|10MB|1GB ...]

Needs DISPLAY (an Xvfb of whole_program.sh), xdotool, and WORKDIR on a disk with 1.1 GB free.
steady, timing and idle-server (bench/server.py) run on the private sound server that
whole_program.sh starts, beside paplay, sox's play and mpv. In the others SDL's disk driver
writes the output into a file followed here, so every byte's arrival is timed (to half a
millisecond).

Runs on the disk driver, each a fresh process:
  idle   OPEN the 60 s file, then 60 s stopped: what a player that plays nothing costs
  1s     OPEN, Play, the 1 s file to its end, OK
  10MB   OPEN, Play, the 60 s file (10.6 MB) to its end, OK
  1GB    OPEN the 1 GiB file, slider to the end, 1323 Page Ups (2000 frames each: 60 s before
         the end), Play to the end, OK; the same format as the 10MB run, so the player's buffer
         is the same size and only the file's size differs
"""
import os
import random
import re
import struct
import subprocess
import sys
import threading
import time

RATE, CHANNELS, BITS = 44100, 2, 16
BLOCK = CHANNELS * BITS // 8
PAGE = 2000  # the slider's page size, in frames
TICK = os.sysconf("SC_CLK_TCK")


def write_wav(path, frames):
    """frames of 16-bit stereo 44.1 kHz; no sample byte is 0, so silence is never mistaken."""
    rng = random.Random(20240507)
    second = bytes(rng.randrange(1, 256) for _ in range(RATE * BLOCK))
    size = frames * BLOCK
    fmt = struct.pack("<HHIIHH", 1, CHANNELS, RATE, RATE * BLOCK, BLOCK, BITS)
    head = b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + size) + b"WAVE"
    head += b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", size)
    with open(path, "wb") as f:
        f.write(head)
        left = size
        while left:
            n = min(left, len(second))
            f.write(second[:n])
            left -= n


def xdo(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout


def retry(seconds, probe, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = probe()
        if value:
            return value
        time.sleep(0.1)
    raise RuntimeError(f"gave up after {seconds} s waiting for {what}")


def window(title):
    ids = xdo("search", "--onlyvisible", "--name", f"^{title}$").split()
    return ids[0] if ids else None


def process_cpu(pid):
    """CPU seconds of the whole process so far, threads that have ended included (clock ticks)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def per_thread(pid):
    """{tid: CPU seconds} of the live threads, from the scheduler's nanosecond counts."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                out[tid] = int(f.read().split()[0]) / 1e9
        except OSError:
            pass
    return out


def window_cpu(before, after):
    """CPU seconds between two per_thread readings; a thread that ended in between (an idle
    pooled thread of Qt's) loses only what it ran in the window."""
    return sum(v - before.get(tid, 0) for tid, v in after.items())


def threads(pid):
    """{thread name: CPU seconds}, summed over threads of one name."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                ns = int(f.read().split()[0])
        except OSError:
            continue
        name = re.sub(r"\d+$", "#", name)
        out[name] = out.get(name, 0) + ns / 1e9
    return out


def names(pid):
    """{tid: thread name}, numbered names folded ("SDLAudioP2" is "SDLAudioP#")."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                out[tid] = re.sub(r"\d+$", "#", f.read().strip())
        except OSError:
            pass
    return out


def hwm_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class Watcher(threading.Thread):
    """Follows SDL's output file as it grows; times the first and last non-silent byte. A plain
    file, polled: a FIFO would make each of SDL's writes wake this reader, a cost the measured
    process would pay."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.opened = False
        self.first = None
        self.last = None
        self.loud = 0
        self.total = 0
        self.stop = False

    def run(self):
        while not os.path.exists(self.path):
            if self.stop:
                return
            time.sleep(0.001)
        self.opened = True
        with open(self.path, "rb", buffering=0) as f:
            while not self.stop:
                chunk = f.read(1 << 20)
                if not chunk:
                    time.sleep(0.0005)
                    continue
                now = time.monotonic()
                self.total += len(chunk)
                quiet = chunk.count(0)
                if quiet != len(chunk):
                    self.loud += len(chunk) - quiet
                    if self.first is None:
                        self.first = now
                    self.last = now


class PlayedWatcher(threading.Thread):
    """With SDL writing to /dev/null: follows the program's "Samples Played: N" lines instead
    (one per position tick while it plays) for how far it got and when it stopped."""

    def __init__(self, log_path):
        super().__init__(daemon=True)
        self.path = log_path
        self.opened = False  # set by Program.open once SDL holds /dev/null
        self.first = None
        self.last = None
        self.loud = 0
        self.stop = False

    def run(self):
        pattern = re.compile(rb"Samples Played: (-?\d+)")
        seen = 0
        while not self.stop:
            try:
                with open(self.path, "rb") as f:
                    counts = pattern.findall(f.read())
            except OSError:
                counts = []
            if len(counts) > seen:
                seen = len(counts)
                played = int(counts[-1])
                if played > 0:
                    now = time.monotonic()
                    self.first = self.first or now
                    self.last = now
                    self.loud = played * BLOCK
            time.sleep(0.05)


def out_dir(work):
    """tmpfs when there is one: writing SDL's output to a disk file costs SDL's thread more than
    the rest of the program (journal, dirty pages), /dev/shm about what /dev/null would."""
    return "/dev/shm" if os.access("/dev/shm", os.W_OK) else work


class Program:
    """sink "file": SDL's output goes to a file that is followed byte by byte (first sound, what
    played); "null": to /dev/null, so SDL's thread pays for no file system, and the program's
    own "Samples Played" lines tell how far it got."""

    def __init__(self, app, work, name, sink="file"):
        self.work = work
        self.sink = sink
        log_path = os.path.join(work, f"{name}.log")
        if sink == "null":
            self.out = "/dev/null"
            self.watcher = PlayedWatcher(log_path)
        else:
            self.out = os.path.join(out_dir(work), f"brevitone-bench-{os.getpid()}-{name}.raw")
            if os.path.exists(self.out):
                os.unlink(self.out)
            self.watcher = Watcher(self.out)
        self.watcher.start()
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", SDL_AUDIODRIVER="disk",
                   SDL_DISKAUDIOFILE=self.out)
        self.log = open(log_path, "wb")
        # A window of its own: not handed to one the desktop may already run.
        self.proc = subprocess.Popen([app, "--new-window"], env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.log,
                                     stderr=subprocess.STDOUT)
        self.main = retry(20, lambda: window("Brevitone"), "the Brevitone window")
        geo = dict(l.split("=") for l in xdo("getwindowgeometry", "--shell", self.main).split())
        self.width, self.height = int(geo["WIDTH"]), int(geo["HEIGHT"])

    def point(self, x, y, w, h):  # the centre of a control, from its dialog-unit rectangle
        xdo("mousemove", "--window", self.main, str((2 * x + w) * self.width // (2 * 217)),
            str((2 * y + h) * self.height // (2 * 62)))

    def click(self, x, y, w, h):
        self.point(x, y, w, h)
        xdo("click", "1")

    def open(self, path):
        self.click(8, 8, 27, 15)
        dialog = retry(15, lambda: window("Open"), "the file dialog")
        xdo("windowfocus", "--sync", dialog)
        xdo("mousemove", "1023", "767")  # off the name completer's list, which Return would take
        xdo("type", "--delay", "5", path)
        xdo("key", "Return")
        retry(10, lambda: window("Open") is None or None, "the file dialog to close")
        # SDL opens its output when OPEN sets the player up.
        if self.sink == "null":
            retry(15, lambda: self.holds_null() or None, "SDL to open /dev/null")
            self.watcher.opened = True
        retry(15, lambda: self.watcher.opened or None, "SDL to open its output")

    def holds_null(self):
        fds = f"/proc/{self.proc.pid}/fd"
        for fd in os.listdir(fds):
            try:
                if int(fd) > 2 and os.readlink(f"{fds}/{fd}") == "/dev/null":
                    return True
            except OSError:
                pass
        return False

    def seek_to_last(self, frames):
        # A click in the channel gives the slider the focus (and pages); End, then Page Ups.
        self.click(10, 28, 198, 15)
        xdo("key", "End")
        xdo("key", "--delay", "0", "--repeat", str(frames // PAGE), "Prior")
        time.sleep(1)

    def play(self):
        self.point(9, 43, 35, 10)
        before = time.monotonic()
        xdo("click", "--delay", "0", "1")
        after = time.monotonic()
        self.play_at = (before, after)
        self.cpu_at_play = per_thread(self.proc.pid)

    def wait_end(self, longest):
        w = self.watcher
        retry(10, lambda: w.first is not None or None, "the first sound")
        end = time.monotonic() + longest
        # Over once sound has stopped for 2 s: past the position timer's stop at the end.
        while time.monotonic() < end and time.monotonic() - w.last < 2:
            time.sleep(0.2)

    def finish(self):
        """Reads the figures just before OK, clicks OK and collects the child's own rusage."""
        pid = self.proc.pid
        figures = {"cpu_before_ok": process_cpu(pid), "hwm_kib": hwm_kib(pid),
                   "threads": threads(pid), "at_end": per_thread(pid), "names": names(pid)}
        self.click(175, 43, 35, 10)
        _, status, usage = os.wait4(pid, 0)
        self.proc.returncode = status
        self.log.close()
        self.watcher.stop = True
        self.watcher.join()
        if self.sink != "null":
            os.unlink(self.out)
        figures["status"] = status
        figures["rusage_cpu"] = usage.ru_utime + usage.ru_stime
        figures["maxrss_kib"] = usage.ru_maxrss
        w = self.watcher
        if hasattr(self, "play_at") and (w.first is not None or self.sink == "null"):
            if self.sink != "null":
                figures["latency_ms"] = ((w.first - self.play_at[0]) * 1e3,
                                         (w.first - self.play_at[1]) * 1e3)
            figures["played_s"] = w.loud / (RATE * BLOCK)
            figures["play_cpu"] = window_cpu(self.cpu_at_play, figures["at_end"])
            by_name = {}
            for tid, v in figures["at_end"].items():
                name = figures["names"].get(tid, "?")
                by_name[name] = by_name.get(name, 0) + v - self.cpu_at_play.get(tid, 0)
            figures["play_threads"] = by_name
        return figures


def run_play(app, work, name, wav, sink, seconds, seek_frames=None, longest=90):
    p = Program(app, work, name, sink)
    p.open(wav)
    if seek_frames:
        p.seek_to_last(seek_frames)
    p.play()
    if sink == "null":
        # Its lines start only after the first pass of the buffer (1.5 s): wait out the length
        # and the position timer's stop, then check how far the count got.
        time.sleep(seconds + 2.5)
    else:
        p.wait_end(longest)
    figures = p.finish()
    # The position tick counts in steps of half a second; the file's length is exact.
    if sink == "null" and "played_s" in figures:
        figures["counted_s"], figures["played_s"] = figures["played_s"], seconds
    return figures


def run_idle(app, work, wav, seconds):
    p = Program(app, work, "idle", "null")
    p.open(wav)
    time.sleep(2)
    start = process_cpu(p.proc.pid)
    start_threads = per_thread(p.proc.pid)
    before = threads(p.proc.pid)
    time.sleep(seconds)
    cpu = process_cpu(p.proc.pid) - start
    precise = window_cpu(start_threads, per_thread(p.proc.pid))
    after = threads(p.proc.pid)
    figures = p.finish()
    figures["idle_cpu"] = cpu
    figures["idle_precise"] = precise
    # Threads alive at both ends only (Qt's pooled threads come and go).
    figures["idle_threads"] = {k: v - before[k] for k, v in after.items() if k in before}
    return figures


def show(name, f):
    print(f"== {name}: exit status {f['status']}")
    print(f"   CPU (rusage, whole life) {f['rusage_cpu']:.3f} s; "
          f"before OK {f['cpu_before_ok']:.3f} s")
    print(f"   peak RSS: VmHWM {f['hwm_kib']} KiB, ru_maxrss {f['maxrss_kib']} KiB")
    if "played_s" in f:
        counted = f" (its own count: {f['counted_s']:.2f} s)" if "counted_s" in f else ""
        print(f"   played {f['played_s']:.2f} s of sound{counted}; CPU from Play to the end "
              f"{f['play_cpu']:.3f} s")
    if "latency_ms" in f:
        lo, hi = f["latency_ms"][1], f["latency_ms"][0]
        print(f"   Play click to first non-silent byte: {hi:.1f} ms ({lo:.1f} ms from the "
              f"click's return)")
    if "idle_cpu" in f:
        print(f"   idle window: {f['idle_cpu']:.3f} s CPU in clock ticks of {1 / TICK:.3f} s, "
              f"{f['idle_precise'] * 1e3:.2f} ms by the threads' own counts; by thread:")
        for k, v in sorted(f["idle_threads"].items(), key=lambda kv: -kv[1]):
            if v > 0.00005:
                print(f"      {k:16} {v * 1e3:.2f} ms")
    else:
        print("   by thread, whole life / Play to the end:")
        play = f.get("play_threads", {})
        for k, v in sorted(f["threads"].items(), key=lambda kv: -kv[1])[:6]:
            print(f"      {k:16} {v:.3f} s / {play.get(k, 0) * 1e3:.1f} ms")


# name: (title, sink, file, seconds played, seek)
RUNS = {
    "1s": ("1 s file, output to a file (first sound)", "file", "one", 1, False),
    "1s-null": ("1 s file, output to /dev/null (baseline)", "null", "one", 1, False),
    "10MB": ("10 MB file (60 s), output to /dev/null", "null", "minute", 60, False),
    "10MB-file": ("10 MB file (60 s), output to a file", "file", "minute", 60, False),
    "1GB": ("1 GiB file (its last 60 s), output to /dev/null", "null", "big", 60, True),
}


def steady(name, r, base):
    span = r["played_s"] - base["played_s"]
    life = r["rusage_cpu"] - base["rusage_cpu"]
    window = r["play_cpu"] - base["play_cpu"]
    sdl = r["play_threads"].get("SDLAudioP#", 0) - base["play_threads"].get("SDLAudioP#", 0)
    print(f"   {name}, steady playback (this run minus the 1 s run of its output, per second "
          "played):")
    print(f"      whole life {life / span * 100:.3f} % of a core"
          + ("  (includes the 1323 Page Up seeks)" if name == "1GB" else ""))
    print(f"      Play to end {window / span * 100:.3f} % of a core = "
          f"{window * 60 / span * 1e3:.1f} ms per 60 s; SDL's device thread "
          f"{sdl / span * 100:.3f} %, the rest {(window - sdl) / span * 100:.3f} %")


def main():
    app, work = sys.argv[1], sys.argv[2]
    only = sys.argv[3:] or ["steady", "timing", "idle-server", "1s"]
    files = {"one": os.path.join(work, "one second.wav"),
             "minute": os.path.join(work, "one minute.wav"),
             "big": os.path.join(work, "one gibibyte.wav")}
    write_wav(files["one"], RATE)
    if {"steady", "idle", "10MB", "10MB-file"} & set(only):
        write_wav(files["minute"], 60 * RATE)
    if "1GB" in only:
        write_wav(files["big"], (1 << 30) // BLOCK)
    print(f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}")
    sizes = {k: os.path.getsize(v) for k, v in files.items() if os.path.exists(v)}
    print("files: " + ", ".join(f"{k} {v} B" for k, v in sizes.items()))
    results = {}
    if {"steady", "timing", "idle-server"} & set(only):
        import server
        counting = os.path.join(work, "counting.wav")
        server.write_counting(counting, 30 * RATE)
        if "steady" in only:
            server.show_steady(server.run_steady(app, work, files["minute"]))
        if "timing" in only:
            server.show_timing(server.run_timing(app, work, counting))
        if "idle-server" in only:
            server.show_idle(server.run_idle(app, work, counting))
    if "idle" in only:
        results["idle"] = run_idle(app, work, files["minute"], 60)
        show("idle (OPENed, stopped, 60 s)", results["idle"])
    for name, (title, sink, file, seconds, seek) in RUNS.items():
        if name in only:
            results[name] = run_play(app, work, name, files[file], sink, seconds,
                                     seek_frames=60 * RATE if seek else None)
            show(title, results[name])
    print("== figures")
    for name, base in (("10MB", "1s-null"), ("1GB", "1s-null"), ("10MB-file", "1s")):
        if name in results and base in results:
            steady(name, results[name], results[base])
    for name in ("1s", "10MB-file"):
        if "latency_ms" in results.get(name, {}):
            print(f"   first sound ({name}): {results[name]['latency_ms'][0]:.1f} ms after the "
                  "Play click")
    if "10MB" in results and "1GB" in results:
        d = results["1GB"]["hwm_kib"] - results["10MB"]["hwm_kib"]
        print(f"   peak RSS, 1 GiB run minus 10 MB run: {d} KiB")
    if "idle" in results:
        idle = results["idle"]["idle_precise"]
        print(f"   idle: {idle / 60 * 100:.4f} % of a core ({idle * 1e3:.2f} ms in 60 s)")


if __name__ == "__main__":
    main()
