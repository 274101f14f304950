"""Measures the game on this machine, side by side with the reference program,
and prints one table. Run through scripts/measure, which builds what it needs and
gives it an X display; see the README's "Measurements" section.

Every figure is taken from several runs and shown as min/median/max. Ratios to
the reference are taken within one run (the reference and the game one after
the other), since the machine is shared and its load changes from minute to
minute.
"""

import argparse
import bisect
import datetime
import json
import os
import platform
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "release")
ASAN_BUILD = os.path.join(ROOT, "build", "measure-asan")
GAME = os.path.join(BUILD, "src", "main", "kartovo")
COUNTING = os.path.join(BUILD, "src", "main", "kartovo_counting")
SOAK = os.path.join(BUILD, "measure", "kartovo_soak")
PRESENT_BENCH = os.path.join(BUILD, "bench", "present_bench")
ASAN_SOAK = os.path.join(ASAN_BUILD, "measure", "kartovo_soak")
LAYER_DIR = os.path.join(BUILD, "measure", "layer")
FRAME_PERIOD_MS = 1000.0 / 60.0
# The session's rounds that include an F5 and an F6 (20 of each, one per round).
SESSION_ROUNDS_WITH_REBUILDS = 20
MIB = 1024

WORK = tempfile.mkdtemp(prefix="kartovo-measure-")


def note(text):
    print(text, file=sys.stderr, flush=True)


def now_ns():
    return time.monotonic_ns()


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, stdout=subprocess.DEVNULL)


# ---------------------------------------------------------------------------
# Logs


def read_frame_log(path):
    """The game's frame log: (frame, time_ns, allocations, views, events, scale, work_ns,
    present_cpu_ns) rows."""
    rows = []
    with open(path) as log:
        for line in log:
            rows.append(tuple(int(field) for field in line.split()))
    return rows


def read_layer_log(path):
    """The measuring layer's presents: [(time_ns, live objects)]."""
    presents = []
    if not os.path.exists(path):
        return presents
    with open(path) as log:
        for line in log:
            fields = line.split()
            if fields and fields[0] == "present":
                presents.append((int(fields[1]), int(fields[2])))
    return presents


PRESENT_MODES = {0: "IMMEDIATE", 1: "MAILBOX", 2: "FIFO", 3: "FIFO_RELAXED"}


def read_present_modes(path):
    """The present modes of the swapchains a run made, in order."""
    if not os.path.exists(path):
        return []
    with open(path) as log:
        return [int(line.split()[2]) for line in log if line.startswith("swapchain ")]


def objects_at(presents, time_ns):
    """Live Vulkan objects at the last present before `time_ns`."""
    before = [objects for t, objects in presents if t <= time_ns]
    return before[-1] if before else None


def presents_per_second(presents, start_ns, end_ns):
    n = sum(1 for t, _ in presents if start_ns <= t < end_ns)
    return n / ((end_ns - start_ns) / 1e9)


def layer_env(log_path, validation=False):
    layers = "VK_LAYER_KARTOVO_measure" + (":VK_LAYER_KHRONOS_validation" if validation else "")
    return {"VK_LAYER_PATH": LAYER_DIR, "VK_INSTANCE_LAYERS": layers, "KARTOVO_MEASURE_LOG": log_path}


# ---------------------------------------------------------------------------
# Running programs


class Run:
    """One run of the game binary in a window, driven by real key events."""

    counter = 0

    def __init__(self, binary, args, env=None, layer=False, frame_log=True):
        Run.counter += 1
        base = os.path.join(WORK, f"run{Run.counter}")
        self.frame_log = base + ".frames" if frame_log else None
        self.layer_log = base + ".layer"
        self.out_path = base + ".out"
        full_env = dict(os.environ)
        if self.frame_log:
            full_env["KARTOVO_FRAME_LOG"] = self.frame_log
        if layer:
            full_env.update(layer_env(self.layer_log))
        full_env.update(env or {})
        self.out = open(self.out_path, "w")
        self.exec_ns = now_ns()
        self.process = subprocess.Popen([binary, *args], stdout=self.out, stderr=subprocess.STDOUT, env=full_env)
        found = subprocess.run(["timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Kartovo$"],
                               capture_output=True, text=True)
        if not found.stdout.split():
            self.finish()
            raise RuntimeError("no game window appeared; output: " + open(self.out_path).read()[-2000:])
        self.window = found.stdout.split()[0]
        xdotool("mousemove", "--window", self.window, "100", "100")

    def keys(self, *names):
        xdotool("key", "--delay", "40", *names)

    def finish(self):
        if self.process.poll() is None:
            try:
                xdotool("key", "Escape")
            except subprocess.CalledProcessError:
                pass
            try:
                self.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.out.close()
        self.status = self.process.returncode
        self.frames = read_frame_log(self.frame_log) if self.frame_log and os.path.exists(self.frame_log) else []
        self.presents = read_layer_log(self.layer_log)
        return self


def reference_fps(seconds, present_mode=None):
    """vkcube's presents per second over `seconds`, after its first second; in
    its own present mode, or in `present_mode` when given."""
    log = os.path.join(WORK, f"vkcube{now_ns()}.layer")
    env = dict(os.environ)
    env.update(layer_env(log))
    mode = [] if present_mode is None else ["--present_mode", str(present_mode)]
    process = subprocess.Popen(["vkcube", "--width", "800", "--height", "600", *mode], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while not read_layer_log(log):
        if time.monotonic() > deadline or process.poll() is not None:
            process.kill()
            raise RuntimeError("vkcube presented nothing")
        time.sleep(0.2)
    first = read_layer_log(log)[0][0]
    start, end = first + 1_000_000_000, first + int((1 + seconds) * 1e9)
    while now_ns() < end + 1_500_000_000:
        time.sleep(0.2)
    process.send_signal(signal.SIGTERM)
    process.wait()
    return presents_per_second(read_layer_log(log), start, end)


def frame_times_ms(frames):
    return [(frames[i][1] - frames[i - 1][1]) / 1e6 for i in range(1, len(frames))]


def first_index_after(frames, time_ns):
    for i, row in enumerate(frames):
        if row[1] >= time_ns:
            return i
    return len(frames)


# ---------------------------------------------------------------------------
# The figures


def measure_fps(runs, seconds):
    """Frames per second of vkcube, the game with 1 player and with 4, in the
    same run; the ratios within each run."""
    result = {"ref": [], "game1": [], "game4": [], "ratio1": [], "ratio4": [], "ref_same": [], "ratio1_same": [],
              "mode": None}
    for r in range(runs):
        ref = reference_fps(seconds)
        game = Run(GAME, ["-w", "-f", "0"], layer=True)
        time.sleep(1.0)
        start = now_ns()
        time.sleep(seconds)
        end = now_ns()
        game.keys("w", "y", "p", "Up")
        time.sleep(1.5)
        start4 = now_ns()
        time.sleep(seconds)
        end4 = now_ns()
        game.finish()
        one = presents_per_second(game.presents, start, end)
        four = presents_per_second(game.presents, start4, end4)
        # vkcube presents FIFO by default, where the software device queues each
        # image to a thread of its own; the game takes MAILBOX when offered, which
        # it copies to the X server within the present. The same reference in
        # the game's mode shows what the copy costs.
        modes = read_present_modes(game.layer_log)
        result["mode"] = modes[0] if modes else None
        same = reference_fps(seconds, result["mode"]) if result["mode"] is not None else None
        result["ref_same"].append(same)
        result["ratio1_same"].append(one / same if same else None)
        note(f"  fps run {r + 1}: vkcube {ref:.0f}, game 1 player {one:.0f}, 4 players {four:.0f}, "
             f"vkcube in the game's present mode {PRESENT_MODES.get(result['mode'], result['mode'])}: {same}")
        result["ref"].append(ref)
        result["game1"].append(one)
        result["game4"].append(four)
        result["ratio1"].append(one / ref)
        result["ratio4"].append(four / ref)
    return result


def steady_allocations(frames, from_ns, n=1000):
    """Allocations over `n` frames from the first frame at or after `from_ns`,
    and how many frames that was (fewer when the run was short)."""
    i = first_index_after(frames, from_ns)
    j = min(i + n, len(frames) - 1)
    if j <= i:
        return None, 0
    return frames[j][2] - frames[i][2], j - i


def measure_allocations(runs, fps_guess):
    result = {"1": [], "4": [], "frames": []}
    seconds = 1.0 + 1100 / max(fps_guess * 0.6, 20)
    for r in range(runs):
        game = Run(COUNTING, ["-w", "-f", "0"])
        time.sleep(seconds)
        join = now_ns()
        game.keys("w", "y", "p", "Up")
        time.sleep(1.5 + seconds)
        game.finish()
        first = game.frames[0][1]
        ones, n1 = steady_allocations([f for f in game.frames if f[1] < join], first + 1_000_000_000)
        joined = [f for f in game.frames if f[3] == 4]
        fours, n4 = steady_allocations(joined, joined[0][1] + 1_000_000_000) if joined else (None, 0)
        note(f"  allocations run {r + 1}: 1 player {ones} in {n1} frames, 4 players {fours} in {n4} frames")
        result["1"].append(ones)
        result["4"].append(fours)
        result["frames"].append(min(n1, n4))
    return result


def stall_after(frames, index):
    """The event's frame and the two after it: the longest frame's own time (its
    pass, the limiter's wait left out) and the longest time from one frame to
    the next."""
    ks = range(max(index, 1), min(index + 3, len(frames)))
    works = [frames[k][6] / 1e6 for k in ks if frames[k][6] >= 0]
    times = [(frames[k][1] - frames[k - 1][1]) / 1e6 for k in ks]
    return (max(works) if works else None), (max(times) if times else None)


def measure_stalls(runs, limit_args):
    """The frames after the 4th player's join and after F9, at 4 players, with
    the frame limit of `limit_args` (none: the default of 60): for each event
    the longest own time and the longest frame-to-frame time of its frame and
    the two after it. The first join of each run is kept apart: it is the one
    that meets a new renderer's first build in a fresh process."""
    first_joins, joins, wire = [], [], []
    # Run -1 warms Mesa's shader cache for what the start-up never draws (four
    # views, wire frame); its stalls are not counted.
    for r in range(-1, runs):
        game = Run(GAME, ["-w", *limit_args])
        time.sleep(1.5)
        for cycle in range(2):
            game.keys("w", "y", "p")
            time.sleep(1.5)
            game.keys("Up")
            time.sleep(1.0)
            for _ in range(2):
                game.keys("F9")
                time.sleep(1.0)
            game.keys("Delete")
            time.sleep(1.0)
        game.finish()
        if r < 0:
            continue
        frames = game.frames
        first = True
        for k in range(1, len(frames)):
            if frames[k][3] == 4 and frames[k - 1][3] == 3:
                (first_joins if first else joins).append(stall_after(frames, k))
                first = False
            if frames[k][3] == 4 and frames[k][4] & 4:
                wire.append(stall_after(frames, k))

        def shown(found):
            return [tuple(round(x, 1) for x in pair) for pair in found]
        note(f"  stalls run {r + 1} (own time, frame to frame): first join {shown(first_joins[-1:])}, "
             f"later joins {shown(joins[-1:])}, F9 {shown(wire[-4:])}")
    return {"first_join": first_joins, "join": joins, "wire": wire}


def measure_present_bench(runs):
    """The CPU time of the engine's frame (`present` of a cleared frame through
    the cache) against a plain wait-acquire-submit-present loop on the same
    swapchain, from the present benchmark."""
    engine, plain, ratios = [], [], []
    for r in range(runs):
        result = subprocess.run([PRESENT_BENCH, "--benchmark_filter=^(engine_present|plain_loop)$",
                                 "--benchmark_format=json", "--benchmark_min_time=2"],
                                capture_output=True, text=True, timeout=300)
        times = {b["name"]: b["cpu_time"] for b in json.loads(result.stdout)["benchmarks"]}
        engine.append(times["engine_present"])
        plain.append(times["plain_loop"])
        ratios.append(engine[-1] / plain[-1])
        note(f"  present bench run {r + 1}: engine {engine[-1]:.1f} µs, plain loop {plain[-1]:.1f} µs CPU a frame, "
             f"ratio {ratios[-1]:.2f}")
    return {"engine": engine, "plain": plain, "ratio": ratios}


def measure_pacing(runs, seconds):
    medians, p99s = [], []
    for r in range(runs):
        game = Run(GAME, ["-w"])
        time.sleep(1.0 + seconds)
        game.finish()
        first = game.frames[0][1]
        steady = [f for f in game.frames if f[1] >= first + 1_000_000_000]
        periods = frame_times_ms(steady)
        deviations = sorted(abs(p - FRAME_PERIOD_MS) for p in periods)
        medians.append(statistics.median(periods))
        p99s.append(deviations[int(0.99 * (len(deviations) - 1))])
        note(f"  pacing run {r + 1}: {len(periods)} periods, median {medians[-1]:.3f} ms, p99 deviation {p99s[-1]:.2f} ms")
    return {"median": medians, "p99": p99s}


def reference_start_up():
    """vkcube's time from exec to its first present."""
    log = os.path.join(WORK, f"vkcube{now_ns()}.layer")
    env = dict(os.environ)
    env.update(layer_env(log))
    exec_ns = now_ns()
    subprocess.run(["vkcube", "--width", "800", "--height", "600", "--c", "30"], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    presents = read_layer_log(log)
    return (presents[0][0] - exec_ns) / 1e6 if presents else None


def measure_start_up(runs):
    Run(GAME, ["-w"]).finish()  # warms Mesa's shader cache
    reference_start_up()
    times, reference = [], []
    for r in range(runs):
        reference.append(reference_start_up())
        game = Run(GAME, ["-w"])
        time.sleep(1.0)
        game.finish()
        times.append((game.frames[0][1] - game.exec_ns) / 1e6)
        note(f"  start-up run {r + 1}: {times[-1]:.0f} ms to the first present (vkcube {reference[-1]:.0f} ms)")
    return {"game": times, "ref": reference}


def run_soak(binary, scenario, count, env=None, timeout=None):
    """Runs the in-process driver; its marks {name: (time_ns, rss_kib)}, the
    layer's presents, its exit status and its standard error."""
    base = os.path.join(WORK, f"soak-{scenario}-{now_ns()}")
    full_env = dict(os.environ)
    full_env.update(layer_env(base + ".layer", validation=bool(env and env.get("VALIDATE"))))
    full_env.update(env or {})
    full_env.pop("VALIDATE", None)
    with open(base + ".out", "w") as out, open(base + ".err", "w") as err:
        status = subprocess.run([binary, scenario, str(count)], stdout=out, stderr=err, env=full_env,
                                timeout=timeout).returncode
    marks = {}
    errors = open(base + ".err").read()
    for line in errors.splitlines():
        fields = line.split()
        if len(fields) == 5 and fields[0] == "mark":
            marks[fields[1]] = (int(fields[2]), int(fields[3]), int(fields[4]))
    return {"marks": marks, "presents": read_layer_log(base + ".layer"), "status": status, "stderr": errors,
            "stdout": base + ".out"}


def growth(soak, first, last):
    """Growth of the resident size and of the heap in use, in KiB, and the live
    Vulkan objects before and after, between two marks."""
    (t0, rss0, heap0), (t1, rss1, heap1) = soak["marks"][first], soak["marks"][last]
    return {"rss": rss1 - rss0, "heap": heap1 - heap0,
            "objects": (objects_at(soak["presents"], t0), objects_at(soak["presents"], t1))}


def measure_leaks(runs, pairs, cycles):
    gpu, restarts = [], []
    for r in range(runs):
        soak = run_soak(SOAK, "gpu", pairs)
        if soak["status"] != 0:
            raise RuntimeError("the F5/F6 run failed: " + soak["stderr"][-2000:])
        gpu.append(dict(growth(soak, "before", "after"), warm_up=growth(soak, "start", "before")))
        soak = run_soak(SOAK, "restarts", cycles)
        if soak["status"] != 0:
            raise RuntimeError("the restart run failed: " + soak["stderr"][-2000:])
        restarts.append(dict(growth(soak, "before", "after"), warm_up=growth(soak, "start", "before")))
        note(f"  leaks run {r + 1}: F5+F6 {gpu[-1]}, restarts and joins {restarts[-1]}")
    return {"gpu": gpu, "restarts": restarts}


def validation_settings(log_path):
    directory = os.path.join(WORK, f"settings{now_ns()}")
    os.makedirs(directory)
    with open(os.path.join(directory, "vk_layer_settings.txt"), "w") as settings:
        settings.write("khronos_validation.report_flags = error,warn,perf\n")
        settings.write("khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n")
        settings.write(f"khronos_validation.log_filename = {log_path}\n")
    return directory


def count_validation_messages(log_path):
    if not os.path.exists(log_path):
        return 0
    with open(log_path, errors="replace") as log:
        # Each message starts "<id>(<SEVERITY> / <TYPE>): msgNum: <n> - ...".
        return sum(1 for line in log if re.search(r"\): msgNum: -?\d+ - ", line))


def with_window_manager(action):
    manager = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.0)
    try:
        return action()
    finally:
        manager.terminate()
        manager.wait()


def plain_session(seconds):
    log = os.path.join(WORK, "validation.txt")
    env = {"VALIDATE": "1", "VK_LAYER_SETTINGS_PATH": validation_settings(log)}
    soak = with_window_manager(lambda: run_soak(SOAK, "session", seconds, env=env, timeout=seconds * 3 + 600))
    rounds = sorted((name for name in soak["marks"] if name.startswith("round")), key=lambda n: int(n[5:]))
    result = {"status": soak["status"], "messages": count_validation_messages(log), "rounds": len(rounds),
              "summary": [line for line in soak["stderr"].splitlines() if line.startswith("session:")]}
    # The first rounds also spend the session's budget of F5, F6 and resizes;
    # the rounds after it are all alike, and growth there is what goes on.
    if len(rounds) > SESSION_ROUNDS_WITH_REBUILDS + 1:
        result.update(growth(soak, rounds[SESSION_ROUNDS_WITH_REBUILDS], rounds[-1]))
        result["steady_from"] = SESSION_ROUNDS_WITH_REBUILDS
        result["whole"] = growth(soak, rounds[0], rounds[-1])
    elif len(rounds) >= 2:
        result.update(growth(soak, rounds[0], rounds[-1]))
    note(f"  session: {result}")
    return result


def measure_session(seconds, asan_seconds):
    result = {}
    if seconds:
        result = plain_session(seconds)
    asan = {"ran": False}
    if asan_seconds and os.path.exists(ASAN_SOAK):
        asan_log = os.path.join(WORK, "validation-asan.txt")
        env = {"VALIDATE": "1", "VK_LAYER_SETTINGS_PATH": validation_settings(asan_log),
               "LSAN_OPTIONS": f"suppressions={ROOT}/tests/lsan.supp:print_suppressions=0"}
        run = with_window_manager(lambda: run_soak(ASAN_SOAK, "session", asan_seconds, env=env,
                                                   timeout=asan_seconds * 5 + 900))
        reports = len(re.findall(r"ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:", run["stderr"]))
        asan = {"ran": True, "status": run["status"], "reports": reports,
                "messages": count_validation_messages(asan_log)}
        note(f"  session under AddressSanitizer: {asan}")
    result["asan"] = asan
    return result


# Xvfb takes each image through its socket into a request buffer that it grows
# to the image's size and shrinks after the next small request. Whether glibc
# then hands the freed pages back to the system depends on the server's history
# (its threshold for mapping large blocks moves as blocks are freed): when it
# does, every frame maps the buffer afresh, page by page, about 40 ms of the
# server's time a frame at 1920 x 1080 instead of about 2, in about half the runs
# here. Large blocks from the heap, and a heap that keeps its free top, make
# every run the fast one, so that a row measures the game, not which of the two
# states the server fell into.
X_SERVER_MALLOC = "glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=134217728"


class XServer:
    """An Xvfb of its own at `width` × `height` (its one video mode, and so the
    size a full-screen window takes), made the display of what runs until it is
    closed."""

    def __init__(self, width, height):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                         f"{width}x{height}x24", "-noreset", "-nolisten", "tcp"],
                                        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        env={**os.environ, "GLIBC_TUNABLES": X_SERVER_MALLOC})
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            self.process.kill()
            self.process.wait()
            raise RuntimeError("Xvfb did not start")
        self.previous = os.environ.get("DISPLAY")
        os.environ["DISPLAY"] = ":" + number

    def close(self):
        if self.previous is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = self.previous
        self.process.terminate()
        self.process.wait()


def read_steal_ticks():
    """The host's time stolen from this machine's CPUs so far, in clock ticks."""
    with open("/proc/stat") as stat:
        fields = stat.readline().split()
    # cpu user nice system idle iowait irq softirq steal ...
    return int(fields[8])


def read_run_ns(pid):
    """The time process `pid`'s main thread has run on a CPU so far, in ns."""
    with open(f"/proc/{pid}/schedstat") as stat:
        return int(stat.read().split()[0])


class StealSampler:
    """Samples `/proc/stat`'s steal and, given an X server, its run time every
    few milliseconds in a thread of its own: (time_ns, steal ticks, X server ns)
    on the frame log's clock."""

    def __init__(self, x_server_pid=None, period_s=0.005):
        import threading
        self.samples = []
        self.x_server_pid = x_server_pid
        self.period_s = period_s
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            x_server = read_run_ns(self.x_server_pid) if self.x_server_pid else 0
            self.samples.append((now_ns(), read_steal_ticks(), x_server))
            time.sleep(self.period_s)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.samples


TICK_MS = 1000.0 / os.sysconf("SC_CLK_TCK")


def growth_between(samples, times, field, start_ns, end_ns):
    """How much sample `field` grew from the last sample at or before `start_ns`
    to the first at or after `end_ns`: what may have fallen into that span.
    `samples` are in time order, `times` their times."""
    before = bisect.bisect_right(times, start_ns) - 1
    after = bisect.bisect_left(times, end_ns)
    if before < 0 or after >= len(samples):
        return 0
    return samples[after][field] - samples[before][field]


def present_cpu_ms(frame):
    """The game's CPU time in the frame's presentation (ms), where it was measured."""
    return frame[7] / 1e6 if len(frame) > 7 and frame[7] >= 0 else None


def wake_late_ms(frame):
    """How late (ms) the frame limiter's wait before the frame ended, past the
    instant it was due: 0 without a wait."""
    return frame[8] / 1e6 if len(frame) > 8 and frame[8] > 0 else 0.0


def long_frames(frames, samples, start_ns, end_ns):
    """Frame periods within [start_ns, end_ns): their count, the presentations'
    CPU times and, for frames over 25 and 33 ms, how many there are, how many of
    those overlap stolen time, how many the copy of the image to the X server
    explains and how many a late wake from the frame limiter's wait. A frame is
    the copy's where, without the time one side of the copy took beyond its
    median (the game writing the image into the server's socket: its CPU time in
    the presentation; the server reading it: its run time in the frame), it
    would have been within the limit; it is the late wake's where it would have
    been within the limit without that too, had the system woken the game when
    its wait was due."""
    window = [f for f in frames if start_ns <= f[1] < end_ns]
    present = [present_cpu_ms(f) for f in window]
    result = {"frames": len(window), "periods": [], "present_cpu": [ms for ms in present if ms is not None]}
    for limit in (25, 33):
        result.update({f"over{limit}": 0, f"stolen{limit}": 0, f"copy{limit}": 0, f"late{limit}": 0})
    spans = list(zip(window, window[1:]))
    times = [sample[0] for sample in samples]
    stolen = [growth_between(samples, times, 1, previous[1], frame[1]) > 0 for previous, frame in spans]
    x_server = [growth_between(samples, times, 2, previous[1], frame[1]) / 1e6 for previous, frame in spans]
    usual_write = statistics.median(result["present_cpu"]) if result["present_cpu"] else 0.0
    usual_read = statistics.median(x_server) if x_server else 0.0
    for k, (previous, frame) in enumerate(spans):
        period = (frame[1] - previous[1]) / 1e6
        result["periods"].append(period)
        copy_excess = max(x_server[k] - usual_read, (present[k + 1] or 0.0) - usual_write)
        for limit in (25, 33):
            if period > limit:
                result[f"over{limit}"] += 1
                result[f"stolen{limit}"] += 1 if stolen[k] else 0
                if period - copy_excess <= limit:
                    result[f"copy{limit}"] += 1
                elif period - copy_excess - wake_late_ms(frame) <= limit:
                    result[f"late{limit}"] += 1
    return result


def settled_scale(frames, end_ns, seconds=5.0):
    """The render scale most frames of the last `seconds` before `end_ns` were
    drawn at, and the range over them."""
    last = [f[5] / 1000 for f in frames if end_ns - seconds * 1e9 <= f[1] < end_ns]
    if not last:
        return None, None, None
    return statistics.mode(last), min(last), max(last)


def settled_window(settle_seconds, seconds, x_server_pid):
    """Waits `settle_seconds`, then watches `seconds`: the window's start and end
    (monotonic ns), the steal ticks in it and the X server's run time in it (ns)."""
    time.sleep(settle_seconds)
    start = now_ns()
    steal = read_steal_ticks()
    x_server = read_run_ns(x_server_pid)
    time.sleep(seconds)
    return start, now_ns(), read_steal_ticks() - steal, read_run_ns(x_server_pid) - x_server


def measure_fullscreen(sizes, seconds, settle_seconds):
    """Full screen on an X server of each size, at the default limit and render
    scale: a minute (or `seconds`) at 1 player, then at 4, each after the scale
    had `settle_seconds` to settle."""
    result = []
    for width, height in sizes:
        server = XServer(width, height)
        try:
            sampler = StealSampler(server.process.pid)
            game = Run(GAME, [])
            start1, end1, steal1, x1 = settled_window(settle_seconds, seconds, server.process.pid)
            game.keys("w", "y", "p", "Up")
            start4, end4, steal4, x4 = settled_window(settle_seconds, seconds, server.process.pid)
            game.finish()
            samples = sampler.stop()
        finally:
            server.close()
        for players, start, end, steal, x_ns in ((1, start1, end1, steal1, x1), (4, start4, end4, steal4, x4)):
            found = long_frames(game.frames, samples, start, end)
            views = {f[3] for f in game.frames if start <= f[1] < end}
            minutes = (end - start) / 60e9
            scale, low, high = settled_scale(game.frames, end)
            row = {"size": (width, height), "players": players, "views": sorted(views),
                   "fps": found["frames"] / ((end - start) / 1e9),
                   "median_ms": statistics.median(found["periods"]) if found["periods"] else None,
                   "over25": found["over25"] / minutes, "over33": found["over33"] / minutes,
                   "stolen25": found["stolen25"] / minutes, "stolen33": found["stolen33"] / minutes,
                   "steal_ms": steal * TICK_MS / minutes, "scale": scale, "scale_range": (low, high),
                   "copy25": found["copy25"] / minutes, "copy33": found["copy33"] / minutes,
                   "late25": found["late25"] / minutes, "late33": found["late33"] / minutes,
                   "x_server_ms": x_ns / 1e6 / max(found["frames"], 1),
                   "present_ms": (statistics.median(found["present_cpu"]) if found["present_cpu"] else None,
                                  max(found["present_cpu"], default=None)),
                   "load": os.getloadavg()[0]}
            note(f"  full screen {width} × {height}, {players} player(s): {row}")
            result.append(row)
    return result


def fullscreen_rows(found):
    rows = []
    for row in found:
        width, height = row["size"]
        low, high = row["scale_range"]
        scale = "n/a" if row["scale"] is None else (
            f"{row['scale']:.2f}" + ("" if low == high else f" ({low:.2f} to {high:.2f} in its last 5 s)"))
        median_present, longest_present = row["present_ms"]
        present = ("n/a" if median_present is None else
                   f"{median_present:.1f} ms a frame at the median, {longest_present:.1f} at the longest")
        measured = (f"{row['fps']:.1f} fps (median frame {row['median_ms']:.1f} ms); per minute "
                    f"{row['over25']:.0f} frames over 25 ms ({row['stolen25']:.0f} during stolen time, "
                    f"{row['copy25']:.0f} the copy to the X server's, "
                    f"{row['late25']:.0f} a late wake from the limiter's wait), "
                    f"{row['over33']:.0f} over 33 ms ({row['stolen33']:.0f} during stolen time, "
                    f"{row['copy33']:.0f} the copy to the X server's, "
                    f"{row['late33']:.0f} a late wake from the limiter's wait); "
                    f"stolen {row['steal_ms']:.0f} ms a minute; the X server's CPU {row['x_server_ms']:.1f} ms a "
                    f"frame; the game's CPU in the presentation (its write of the image) {present}; "
                    f"render scale settled on {scale}; load {row['load']:.1f}")
        median_ok = row["median_ms"] is not None and row["median_ms"] <= FRAME_PERIOD_MS * 1.01
        games = row["over33"] - row["copy33"] - row["late33"]
        result = verdict(median_ok and row["over33"] <= 1)
        if median_ok and row["over33"] > 1 and games <= 1:
            result = (f"met by the game's frames ({games:.0f} over 33 ms a minute without the copy's and "
                      "the late wakes')")
        rows.append((f"Full screen {width} × {height}, {row['players']} player{'s' if row['players'] > 1 else ''}, "
                     "default limit and render scale", measured,
                     "60 fps median, ≤ 1 frame a minute over 33 ms", result))
    return rows


# ---------------------------------------------------------------------------
# The table


def measure_network(runs):
    """Races across machines on loopback (bench/net_bench: a host and three
    joined machines, each a thread at 60 frames per second with its own phase,
    four players): the delay from a key on a joined machine to that machine
    receiving the host's state that shows it (mean of 60 presses per run), and
    the bytes per second between the host and each joined machine (ENet's
    datagrams, without UDP and IP headers)."""
    found = {"delay": [], "bytes": []}
    for _ in range(runs):
        out = subprocess.run([os.path.join(BUILD, "bench", "net_bench"), "--benchmark_format=json"],
                             capture_output=True, text=True, timeout=120, check=True).stdout
        result = json.loads(out)["benchmarks"][0]
        found["delay"].append(result["real_time"])
        found["bytes"].append(result["bytes_per_s_per_machine"] / 1024)
    return found


def spread(values, digits=0, unit=""):
    values = [v for v in values if v is not None]
    if not values:
        return "n/a"
    f = f"{{:.{digits}f}}"
    return "/".join(f.format(v) for v in (min(values), statistics.median(values), max(values))) + unit


def verdict(ok):
    return "met" if ok else "MISSED"


def machine_line():
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as info:
            cpu = next(line.split(":", 1)[1].strip() for line in info if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    mesa = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "mesa-vulkan-drivers"],
                          capture_output=True, text=True).stdout
    return (f"{platform.node()}: {cpu}, {os.cpu_count()} cores, {platform.system()} {platform.release()}, "
            f"Mesa {mesa} (lavapipe) under Xvfb")


def network_row(found):
    return ("Race across machines on loopback, 4 players (host and three joined machines at 60 fps): key on a "
            "joined machine to the host's state showing it there; traffic per joined machine",
            f"{spread(found['delay'], 1, ' ms')} (mean of 60 keys a run); "
            f"{spread(found['bytes'], 1, ' KiB/s')} both ways",
            "information", "")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="fewer and shorter runs, for development")
    parser.add_argument("--runs", type=int, help="runs per figure (default 5, quick 2)")
    parser.add_argument("--no-asan", action="store_true", help="skip the session under AddressSanitizer")
    parser.add_argument("--asan-only", action="store_true", help="only the session under AddressSanitizer")
    parser.add_argument("--only", choices=["fullscreen", "allocations", "stalls", "startup", "network"],
                        help="only these rows: full screen at 1280 × 720 and 1920 × 1080 (an X server of each "
                             "size), the heap allocations per steady frame, the frames after a join and F9, "
                             "the start-up, or the race across machines")
    options = parser.parse_args()
    runs = options.runs or (2 if options.quick else 5)
    fps_seconds = 3 if options.quick else 5
    pacing_seconds = 10 if options.quick else 30
    pairs, cycles = (10, 5) if options.quick else (100, 50)
    session_seconds = 60 if options.quick else 600
    asan_seconds = 0 if options.no_asan else (30 if options.quick else 120)

    if options.asan_only:
        a = measure_session(0, asan_seconds)["asan"]
        print(f"| Long session under AddressSanitizer ({asan_seconds} s) | {a.get('reports')} reports; "
              f"{a.get('messages')} validation messages; exit status {a.get('status')} | no report | |")
        return
    fullscreen_seconds = 20 if options.quick else 60
    if options.only:
        load_before = os.getloadavg()
        started = datetime.datetime.now(datetime.timezone.utc)
        if options.only == "fullscreen":
            note("full screen...")
            rows = fullscreen_rows(measure_fullscreen([(1280, 720), (1920, 1080)], fullscreen_seconds, 5.0))
        elif options.only == "network":
            note("races across machines on loopback...")
            rows = [network_row(measure_network(runs))]
        elif options.only == "stalls":
            note("stalls at 4 players, default limit, then no limit...")
            rows = [stall_row(measure_stalls(runs, []), measure_stalls(runs, ["-f", "0"]))]
        elif options.only == "startup":
            note("start-up...")
            rows = [start_up_row(measure_start_up(runs))]
        else:
            note("heap allocations per steady frame...")
            allocations = measure_allocations(runs, 60)
            rows = [allocation_row(allocations)]
        print_table(started, load_before, os.getloadavg(), rows, "one run" if options.only == "fullscreen"
                    else f"min/median/max of {runs} runs")
        return
    load_before = os.getloadavg()
    started = datetime.datetime.now(datetime.timezone.utc)
    note("frames per second (vkcube, then the game)...")
    fps = measure_fps(runs, fps_seconds)
    note("heap allocations per steady frame...")
    allocations = measure_allocations(runs, statistics.median(fps["game4"]))
    # At the default limit, as players play; without one the rebuild also
    # waits for the frames queued ahead of it to finish.
    note("stalls at 4 players, default limit...")
    stalls = measure_stalls(runs, [])
    note("stalls at 4 players, no limit...")
    stalls_unlimited = measure_stalls(runs, ["-f", "0"])
    note("pacing at the default limit...")
    pacing = measure_pacing(1 if options.quick else runs, pacing_seconds)
    note("start-up...")
    start_up = measure_start_up(runs)
    note("the present benchmark...")
    present_bench = measure_present_bench(runs)
    note("full screen...")
    fullscreen = measure_fullscreen([(1280, 720), (1920, 1080)], fullscreen_seconds, 5.0)
    note("resident memory and live Vulkan objects...")
    # A few minutes a run: three show the spread.
    leak_runs = 1 if options.quick else min(runs, 3)
    leaks = measure_leaks(leak_runs, pairs, cycles)
    note("races across machines on loopback...")
    network = measure_network(runs)
    note("the long session with validation...")
    session = measure_session(session_seconds, asan_seconds)
    load_after = os.getloadavg()

    def objects_text(pairs_of_counts):
        return ", ".join(f"{a}→{b}" for a, b in pairs_of_counts)

    rows = []
    rows.append(("Frames per second, 1 player, 800 × 600, no limit",
                 f"{spread(fps['game1'])} fps; vkcube {spread(fps['ref'])} fps; ratio {spread(fps['ratio1'], 2)} "
                 f"(vkcube in the game's present mode, {PRESENT_MODES.get(fps['mode'], fps['mode'])}: "
                 f"{spread(fps['ref_same'])} fps; ratio {spread(fps['ratio1_same'], 2)})",
                 "≥ 1.0 × vkcube", verdict(statistics.median(fps["ratio1"]) >= 1.0)))
    rows.append(("Same, 4 players",
                 f"{spread(fps['game4'])} fps; ratio {spread(fps['ratio4'], 2)}",
                 "≥ 0.8 × vkcube", verdict(statistics.median(fps["ratio4"]) >= 0.8)))
    rows.append(allocation_row(allocations))
    rows.append(stall_row(stalls, stalls_unlimited))
    rows.append(("Pacing at the default limit of 60, over %d s" % pacing_seconds,
                 f"median period {spread(pacing['median'], 3, ' ms')}; p99 deviation {spread(pacing['p99'], 2, ' ms')}",
                 "median 16.667 ms ± 1 %, p99 ≤ 2 ms",
                 verdict(all(abs(m - FRAME_PERIOD_MS) <= FRAME_PERIOD_MS / 100 for m in pacing["median"])
                         and max(pacing["p99"]) <= 2.0)))
    rows.append(start_up_row(start_up))
    rows.append(("CPU of the engine's frame against a plain wait-acquire-submit-present loop (present benchmark)",
                 f"engine {spread(present_bench['engine'], 1, ' µs')}; plain loop "
                 f"{spread(present_bench['plain'], 1, ' µs')}; ratio {spread(present_bench['ratio'], 2)}",
                 "≤ 1.1 × the plain loop", verdict(statistics.median(present_bench["ratio"]) <= 1.1)))
    rows.extend(fullscreen_rows(fullscreen))
    gpu_rss = [g["rss"] / MIB for g in leaks["gpu"]]
    restart_rss = [g["rss"] / MIB for g in leaks["restarts"]]
    rows.append((f"RSS growth and live Vulkan objects over {pairs} F5 + F6 pairs (after as many to warm up)",
                 f"{spread(gpu_rss, 2, ' MiB')} (heap in use {spread([g['heap'] / MIB for g in leaks['gpu']], 2, ' MiB')}; "
                 f"warm-up {spread([g['warm_up']['rss'] / MIB for g in leaks['gpu']], 2, ' MiB')}); "
                 f"objects {objects_text(g['objects'] for g in leaks['gpu'])}",
                 "≤ 1 MiB, objects as before",
                 verdict(max(gpu_rss) <= 1 and all(a == b for a, b in (g["objects"] for g in leaks["gpu"])))))
    rows.append((f"Same over {cycles} restarts and {cycles} join/leave cycles (after as many to warm up)",
                 f"{spread(restart_rss, 2, ' MiB')} (heap in use "
                 f"{spread([g['heap'] / MIB for g in leaks['restarts']], 2, ' MiB')}; "
                 f"warm-up {spread([g['warm_up']['rss'] / MIB for g in leaks['restarts']], 2, ' MiB')}); "
                 f"objects {objects_text(g['objects'] for g in leaks['restarts'])}",
                 "≤ 1 MiB, objects as before",
                 verdict(max(restart_rss) <= 1 and all(a == b for a, b in (g["objects"] for g in leaks["restarts"])))))
    rows.append(network_row(network))
    session_ok = session["status"] == 0 and session["messages"] == 0
    session_text = (f"{session_seconds} s, {session['rounds']} rounds; {session['messages']} validation messages; "
                    f"exit status {session['status']}")
    if "rss" in session:
        first = session.get("steady_from", 0)
        session_text += (f"; RSS growth round {first}→last {session['rss'] / MIB:.2f} MiB "
                         f"(heap in use {session['heap'] / MIB:.2f} MiB")
        if "whole" in session:
            session_text += f"; round 0→last {session['whole']['rss'] / MIB:.2f} MiB"
        session_text += f"); objects {session['objects'][0]}→{session['objects'][1]}"
        session_ok = session_ok and session["rss"] / MIB <= 1 and session["objects"][0] == session["objects"][1]
    rows.append(("Long session with the validation layer", session_text, "0 messages, status 0, no growth",
                 verdict(session_ok)))
    if session["asan"]["ran"]:
        a = session["asan"]
        rows.append((f"Same under AddressSanitizer ({asan_seconds} s)",
                     f"{a['reports']} reports; {a['messages']} validation messages; exit status {a['status']}",
                     "no report", verdict(a["reports"] == 0 and a["status"] == 0 and a["messages"] == 0)))

    print_table(started, load_before, load_after, rows,
                f"min/median/max of {runs} runs ({leak_runs} for resident memory, one long session, one full-screen "
                f"run){' (quick mode)' if options.quick else ''}")


def stall_text(found, which):
    """`which` 0: the frames' own times; 1: frame to frame."""
    def of(key):
        return [pair[which] for pair in found[key] if pair[which] is not None]
    return (f"first join of a run {spread(of('first_join'), 1, ' ms')}; later joins "
            f"{spread(of('join'), 1, ' ms')}; F9 {spread(of('wire'), 1, ' ms')}")


def stall_row(stalls, stalls_unlimited):
    # A frame misses its slot when its own time runs over the period; under the
    # limit, the time from one frame to the next also moves with the difference
    # between two frames' own times, however short both are.
    own = [pair[0] for pair in stalls["join"] + stalls["wire"]]
    first_own = [pair[0] for pair in stalls["first_join"]]
    return ("Frame after a join to 4 players / after F9 at 4 (longest of 3 frames; its own time, the "
            "limiter's wait left out, and frame to frame; default limit, and without a limit)",
            f"own time: {stall_text(stalls, 0)}; frame to frame: {stall_text(stalls, 1)}; without a limit: "
            f"{stall_text(stalls_unlimited, 1)}",
            f"later joins and F9 within one period of 60 Hz ({FRAME_PERIOD_MS:.1f} ms); first join of a run "
            "≤ 33 ms (own time, default limit)",
            verdict(max(own, default=99) <= FRAME_PERIOD_MS and max(first_own, default=99) <= 33.4))


def start_up_row(start_up):
    return ("Start-up to the first present (-w, warm shader cache)",
            f"{spread(start_up['game'], 0, ' ms')}; vkcube {spread(start_up['ref'], 0, ' ms')}",
            "≤ vkcube + 50 ms",
            verdict(statistics.median(start_up["game"]) <= statistics.median(start_up["ref"]) + 50))


def allocation_row(allocations):
    return ("Heap allocations per steady frame (operator new, over 1,000 frames after 1 s)",
            f"1 player: {spread(allocations['1'])}; 4 players: {spread(allocations['4'])} "
            f"(frames counted: {min(allocations['frames'])}+)",
            "0", verdict(all(v == 0 for v in allocations["1"] + allocations["4"])))


def print_table(started, load_before, load_after, rows, figures):
    print()
    print(f"Measured {started:%Y-%m-%d %H:%M} UTC on {machine_line()}.")
    print(f"Shared machine: load average {load_before[0]:.1f} before, {load_after[0]:.1f} after; "
          f"figures are {figures}.")
    print()
    print("| Figure | Measured | Goal | |")
    print("|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
