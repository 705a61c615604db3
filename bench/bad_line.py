"""Bad-line rows: the real installer, window included, fetching a 500 MB file over a line that
drops, and after being killed part-way.

The development server stands in for nginx on the benchmark's port, since it can break a body
off after a number of bytes and counts what it sent. Each row compares the installer with
itself over the same server without faults, so the server's own speed cancels out.
"""
import re
import signal
import statistics
import subprocess
import time
from pathlib import Path

import whole_program

SIZE = 500 * 1024 * 1024
CUT_EVERY = 50 * 1024 * 1024


class DevServer:
    """velmora-dev-server on the benchmark's port, with the faults given."""

    def __init__(self, binary: str, data: Path, pki: Path, port: int, *faults: str):
        self.process = subprocess.Popen(
            [binary, "--root", str(data), "--cert", str(pki / "server.pem"), "--key", str(pki / "server.key"),
             "--host", "127.0.0.1", "--port", str(port), *faults],
            stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("Serving"):
            raise RuntimeError(f"the development server did not start: {line!r}")

    def stop(self) -> int:
        """Stops the server; returns the bytes of file bodies it sent."""
        self.process.send_signal(signal.SIGTERM)
        out, _ = self.process.communicate(timeout=30)
        found = re.search(r"Sent (\d+) bytes", out)
        return int(found.group(1)) if found else 0


def fresh_home(scratch: Path, name: str) -> Path:
    home = scratch / name
    subprocess.run(["rm", "-rf", str(home)], check=True)
    folder = home / ".local" / "share" / "velmora"
    folder.mkdir(parents=True)
    whole_program.install_runtime(folder)
    return home


def killed_at(installer: str, display, home: Path, fraction: float) -> int:
    """Starts the installer, presses Install and kills it once the download's part passes
    `fraction` of the file; returns the bytes the part held."""
    part = home / ".local" / "share" / "velmora" / ".f500.bin.part"
    process = subprocess.Popen([installer], env=display.env(HOME=str(home), XDG_RUNTIME_DIR=str(home)),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "Velmora"],
                       env=display.env(), capture_output=True, timeout=60)
        time.sleep(0.3)
        subprocess.run(["xdotool", "mousemove", "589", "458", "click", "1"], env=display.env(), check=True)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            if part.exists() and part.stat().st_size >= fraction * SIZE:
                process.kill()
                break
            time.sleep(0.002)
        process.wait(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return part.stat().st_size if part.exists() else 0


def rows(installer: str, dev_server: str, data: Path, pki: Path, scratch: Path, url: str, port: int, runs: int):
    big = data / "f500.bin"
    entries = {"f500.bin": {"url": f"{url}/f500.bin", "filename": "f500.bin",
                            "sha256": whole_program.digests_of([big], data / "f500.digest.json")[str(big)]}}
    whole_program.write_documents(data, url, entries)
    display = whole_program.Display()
    try:
        def install(*faults, measure_rss=False):
            server = DevServer(dev_server, data, pki, port, *faults)
            home = fresh_home(scratch, "home-bad-line")
            try:
                seconds, rss = whole_program.run_installer(installer, display, home, "Installation complete.",
                                                           measure_rss=measure_rss)
            finally:
                sent = server.stop()
            return seconds, rss, sent

        print("\nbad line: first install of one 500 MB file through the development server, press to end line")
        server = DevServer(dev_server, data, pki, port)
        idle = whole_program.run_installer(installer, display, fresh_home(scratch, "home-idle"), "",
                                           measure_rss=True, press=False)[1]
        server.stop()
        uncut = [install(measure_rss=True) for _ in range(runs)]
        cut = [install("--cut-after", str(CUT_EVERY), measure_rss=True) for _ in range(runs)]
        uncut_s = statistics.median(r[0] for r in uncut)
        cut_s = statistics.median(r[0] for r in cut)
        retries = SIZE // CUT_EVERY - (1 if SIZE % CUT_EVERY == 0 else 0)
        waits = retries * 1.0  # each retry after a mebibyte of progress waits the first backoff, 1 s
        sent = max(r[2] for r in cut)
        print(f"  uncut: {uncut_s:.2f} s, {statistics.median(r[2] for r in uncut) / SIZE:.3f} x the file sent")
        print(f"  cut every 50 MB ({retries} cuts): {cut_s:.2f} s; {sent / SIZE:.3f} x the file sent "
              f"(goal <= 1.02); time over (uncut + {waits:.0f} s of backoff) {cut_s / (uncut_s + waits):.3f} "
              f"(goal <= 1.10)")
        rss = max(r[1] for r in uncut + cut)
        rss_cut = max(r[1] for r in cut)
        print(f"  peak RSS {rss_cut / 1024:.1f} MiB cut, {max(r[1] for r in uncut) / 1024:.1f} MiB uncut, idle "
              f"{idle / 1024:.1f} MiB: growth {(rss - idle) / 1024:.1f} MiB (goal <= 16)")

        shares = []
        for _ in range(runs):
            home = fresh_home(scratch, "home-killed")
            server = DevServer(dev_server, data, pki, port)
            kept = killed_at(installer, display, home, 0.6)
            server.stop()
            server = DevServer(dev_server, data, pki, port)
            try:
                whole_program.run_installer(installer, display, home, "Installation complete.")
            finally:
                shares.append((kept, server.stop()))
        kept, second = sorted(shares, key=lambda s: s[1])[len(shares) // 2]
        print(f"  killed at {kept / SIZE:.0%} of the file, then run again: the second run fetched "
              f"{second / SIZE:.1%} of it (goal <= 42%)")
    finally:
        display.stop()
