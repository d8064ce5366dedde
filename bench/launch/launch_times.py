#!/usr/bin/env python3
"""Start-up and recovery times of the viewer against the simulated phone.

    bench/launch/launch_times.py [--runs N] [--recoveries N] [--base BIN] [BIN]

BIN (default build/bin) holds tirvalescope, tirvalescope-devicesim and
tirvalescope-supporter. The viewer runs off-screen with --launch-times, which
marks the first paint of its window and of the device's picture. Each
figure is taken RUNS times (default 7) and printed as min / median / max in
milliseconds:

  window   process start to the main window first painted, with no session
           (the floor: the empty window, nothing to connect to)
  picture  process start to the device's picture first painted, through the
           broker and the relay of devicesim on loopback
  gap      picture minus the median window of the same binary
  recovery the relay back (the supporter program's restore with a new
           ticket, sent after the relay cut the session and the viewer saw
           the break) to the picture painted again

With --base, a second build's programs are measured in the same run, turn
about with BIN, and the medians are printed side by side with their ratio.
"""
import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time


def wait_for(predicate, timeout=20.0, step=0.005):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return None


def marks(path):
    """The (name, ns) marks the viewer appended so far."""
    try:
        with open(path) as f:
            out = []
            for line in f:
                parts = line.split()
                if len(parts) == 2:
                    out.append((parts[0], int(parts[1])))
            return out
    except FileNotFoundError:
        return []


def nth_mark(path, name, n):
    found = [ns for what, ns in marks(path) if what == name]
    return found[n] if len(found) > n else None


class DeviceSim:
    def __init__(self, bindir, work):
        self.out = os.path.join(work, "devicesim.out")
        self.proc = subprocess.Popen(
            [os.path.join(bindir, "tirvalescope-devicesim"), "--quiet", "--scene", "phone", "--fps", "30",
             "--broker-port", "0", "--command-port", "0"],
            stdout=open(self.out, "w"), stderr=subprocess.STDOUT)
        self.broker = wait_for(lambda: self._port("broker listening on 127.0.0.1:"))
        self.console = wait_for(lambda: self._port("command console on 127.0.0.1:"))
        if not self.broker or not self.console:
            self.stop()
            raise RuntimeError("devicesim did not start: " + open(self.out).read())

    def _port(self, prefix):
        for line in open(self.out):
            if line.startswith(prefix):
                return int(line[len(prefix):].strip())
        return None

    def command(self, text):
        with socket.create_connection(("127.0.0.1", self.console), timeout=5) as s:
            s.sendall((text + "\n").encode())
            s.recv(4096)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def environment(work):
    env = dict(os.environ)
    env.update({
        "QT_QPA_PLATFORM": "offscreen",
        "TIRVALESCOPE_MESSAGEBOX_TIMEOUT_MS": "1000",
        "PLOVERNEST_HOME": os.path.join(work, "home"),
        "PLOVERNEST_CHANNEL_DIR": os.path.join(work, "channel"),
        "PLOVERNEST_SETTINGS": os.path.join(work, "settings.conf"),
        "XDG_RUNTIME_DIR": work,
    })
    for d in ("home", "channel"):
        os.makedirs(os.path.join(work, d), exist_ok=True)
    return env


def launch_once(bindir, work, env, broker):
    """ms from process start to the window mark and, with a broker, to the picture mark."""
    times = os.path.join(work, "times-%d" % time.monotonic_ns())
    args = [os.path.join(bindir, "tirvalescope"), "--launch-times", times]
    if broker:
        args = args[:1] + ["-T", "bench-ticket", "-serverIP", "127.0.0.1", "-serverPort", str(broker)] + args[1:]
    start = time.time_ns()
    proc = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    want = "picture" if broker else "window"
    ok = wait_for(lambda: nth_mark(times, want, 0), timeout=20)
    proc.terminate()
    proc.wait()
    if not ok:
        raise RuntimeError("no %s mark from %s" % (want, bindir))
    window = nth_mark(times, "window", 0)
    picture = nth_mark(times, "picture", 0)
    return ((window - start) / 1e6 if window else None, (picture - start) / 1e6 if picture else None)


def recoveries(bindir, work, env, sim, count):
    """ms from each restore to the picture painted again, in one viewer session."""
    times = os.path.join(work, "recovery-%d" % time.monotonic_ns())
    sup = subprocess.Popen(
        [os.path.join(bindir, "tirvalescope-supporter"), "--viewer", os.path.join(bindir, "tirvalescope"),
         "--ticket", "bench-ticket", "--broker", "127.0.0.1:%d" % sim.broker, "--", "--launch-times", times],
        env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
    out = []
    try:
        if not wait_for(lambda: nth_mark(times, "picture", 0), timeout=20):
            raise RuntimeError("the viewer showed no picture")
        for i in range(count):
            sim.command("cut")
            if not wait_for(lambda: nth_mark(times, "lost", i), timeout=20):
                raise RuntimeError("the viewer did not see the break")
            time.sleep(0.3)  # the break taken in, as the supporter program waits
            back = time.time_ns()
            sup.stdin.write("restore bench-ticket-%d\n" % (i + 2))
            sup.stdin.flush()
            again = wait_for(lambda: nth_mark(times, "picture", i + 1), timeout=20)
            if not again:
                raise RuntimeError("no picture after restore %d" % (i + 1))
            out.append((again - back) / 1e6)
            time.sleep(0.3)
    finally:
        sup.terminate()
        try:
            sup.wait(timeout=10)
        except subprocess.TimeoutExpired:
            sup.kill()
            sup.wait()
    return out


def summary(values):
    return "%7.1f %7.1f %7.1f" % (min(values), statistics.median(values), max(values))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin", nargs="?", default=os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))
    ap.add_argument("--base")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--recoveries", type=int, default=5)
    o = ap.parse_args()
    builds = [("this", os.path.abspath(o.bin))]
    if o.base:
        builds.append(("base", os.path.abspath(o.base)))
    work = tempfile.mkdtemp(prefix="tirv-launch-")
    env = environment(work)
    sim = DeviceSim(builds[0][1], work)
    figures = {name: {"window": [], "picture": [], "recovery": []} for name, _ in builds}
    try:
        for name, bindir in builds:  # warm-up: file cache, fonts
            launch_once(bindir, work, env, None)
            launch_once(bindir, work, env, sim.broker)
        for _ in range(o.runs):
            for name, bindir in builds:
                figures[name]["window"].append(launch_once(bindir, work, env, None)[0])
                figures[name]["picture"].append(launch_once(bindir, work, env, sim.broker)[1])
        for name, bindir in builds:
            figures[name]["recovery"] = recoveries(bindir, work, env, sim, o.recoveries)
    finally:
        sim.stop()
    print("# ms, %d runs each (recovery: %d restores); min median max" % (o.runs, o.recoveries))
    for name, bindir in builds:
        f = figures[name]
        gap = [p - statistics.median(f["window"]) for p in f["picture"]]
        print("%-5s window   %s" % (name, summary(f["window"])))
        print("%-5s picture  %s" % (name, summary(f["picture"])))
        print("%-5s gap      %s" % (name, summary(gap)))
        print("%-5s recovery %s" % (name, summary(f["recovery"])))
    if o.base:
        print("# medians, this / base")
        for key in ("window", "picture", "recovery"):
            a = statistics.median(figures["this"][key])
            b = statistics.median(figures["base"][key])
            print("%-8s this %7.1f  base %7.1f  ratio %.2f" % (key, a, b, a / b))


if __name__ == "__main__":
    sys.exit(main())
