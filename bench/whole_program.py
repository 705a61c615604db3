"""Whole-program rows: the real installer, window included, as the user waits for it.

The installer is built with bench settings (server 127.0.0.1 on the benchmark's nginx port,
trusting the development CA), started under Xvfb with a throw-away home whose install folder
is prepared beforehand, and its Install button is pressed with xdotool. The time runs from the
press to the log's end line.
"""
import hashlib
import json
import os
import shutil
import subprocess
import time
from pathlib import Path
from urllib.parse import quote

VERSION_LINE = 'openjdk version "21.0.8" 2025-07-15 LTS'


class Display:
    """An Xvfb server of our own for the whole run."""

    def __init__(self, number=77):
        self.name = f":{number}"
        self.process = subprocess.Popen(["Xvfb", self.name, "-noreset", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if subprocess.run(["xdotool", "getdisplaygeometry"], env=self.env(), capture_output=True).returncode == 0:
                return
            time.sleep(0.05)
        raise RuntimeError("Xvfb did not start")

    def env(self, **extra):
        return dict(os.environ, DISPLAY=self.name, **extra)

    def stop(self):
        self.process.terminate()
        self.process.wait()


def write_documents(root: Path, url: str, entries: dict):
    """manifest.json, java.json and updater.json for a release whose runtime is already installed."""
    (root / "manifest.json").write_text(json.dumps({"linux": {"files": entries}, "windows": {"files": {}}}))
    (root / "java.json").write_text(json.dumps({"version": VERSION_LINE, "linux": {"files": {}}}))
    (root / "updater.json").write_text(json.dumps({"linux": {"run": "updater"}}))


def install_runtime(folder: Path):
    java = folder / "jdk-21.0.8-full" / "bin" / "java"
    java.parent.mkdir(parents=True, exist_ok=True)
    java.write_text(f"#!/bin/sh\necho '{VERSION_LINE}' >&2\n")
    java.chmod(0o755)


def digests_of(files, cache: Path):
    """SHA-256 of each file, cached beside the data."""
    if cache.exists():
        return json.loads(cache.read_text())
    result = {}
    for path in files:
        digest = hashlib.sha256()
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                digest.update(block)
        result[str(path)] = digest.hexdigest()
    cache.write_text(json.dumps(result))
    return result


def run_installer(installer: str, display: Display, home: Path, end_line: str, cpus=None, measure_rss=False,
                  press=True):
    """Starts the installer, presses Install, waits for `end_line`; returns (seconds, peak RSS KiB)."""
    command = [installer]
    if cpus is not None:
        command = ["taskset", "-c", cpus] + command
    if measure_rss:
        command = ["/usr/bin/time", "-f", "%M"] + command
    errors = ""
    process = subprocess.Popen(command, env=display.env(HOME=str(home), XDG_RUNTIME_DIR=str(home)),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "Velmora"],
                       env=display.env(), capture_output=True, text=True, timeout=60)
        # The options page is drawn once its Install button has a size; wait for it to settle.
        time.sleep(0.3)
        elapsed = None
        if press:
            # Without a window manager the window stands at the screen's top-left corner.
            subprocess.run(["xdotool", "mousemove", "589", "458", "click", "1"], env=display.env(), check=True)
            start = time.perf_counter()
            for line in process.stdout:
                if line.rstrip("\n").endswith(end_line):
                    elapsed = time.perf_counter() - start
                    break
            if elapsed is None:
                raise RuntimeError(f"the installer ended without '{end_line}'")
        # The run is over; the window's end is not part of what is measured.
        target = process.pid
        if measure_rss:
            children = subprocess.run(["pgrep", "-P", str(process.pid)], capture_output=True, text=True).stdout.split()
            target = int(children[0]) if children else process.pid
        os.kill(target, 15)
        _, errors = process.communicate(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    rss = None
    if measure_rss:
        lines = errors.strip().splitlines()
        rss = int(lines[-1]) if lines and lines[-1].isdigit() else None
    return elapsed, rss


def rows(installer: str, data: Path, scratch: Path, url: str, runs: int, report, median_times, timed):
    """Prints the whole-program rows beside the engine rows."""
    import statistics
    display = Display()
    try:
        tree = data / "tree"
        files = [Path(line.rstrip("\n")) for line in open(data / "tree.list")][:15000]
        digests = digests_of(files, data / "tree15000.digests.json")
        listing = scratch / "tree15000.list"
        listing.write_text("".join(f"{p}\n" for p in files))
        megabytes = sum(p.stat().st_size for p in files) / 1e6

        # A repair run over 15,000 up-to-date files: the install folder holds hard links to them.
        home = scratch / "home-repair"
        folder = home / ".local" / "share" / "velmora"
        shutil.rmtree(home, ignore_errors=True)
        folder.mkdir(parents=True)
        entries = {}
        for path in files:
            key = str(path.relative_to(tree))
            entries[key] = {"url": f"{url}/tree/{quote(key)}", "filename": key, "sha256": digests[str(path)]}
            target = folder / key
            target.parent.mkdir(parents=True, exist_ok=True)
            os.link(path, target)
        install_runtime(folder)
        write_documents(data, url, entries)

        def whole(cpus):
            samples = []
            for _ in range(runs + 1):
                samples.append(run_installer(installer, display, home, "All files are up to date. No update needed.",
                                             cpus=cpus)[0])
            return statistics.median(samples[1:])
        idle = run_installer(installer, display, home, "", measure_rss=True, press=False)[1]
        for label, cpus in (("one core", "0"), ("both cores", None)):
            taskset = ["taskset", "-c", cpus] if cpus else []
            peers = median_times({"openssl dgst": taskset + ["xargs", "-d", "\n", "-a", str(listing), "openssl",
                                                             "dgst", "-sha256"]}, runs)
            medians = {"velmora (whole program)": whole(cpus)}
            medians.update(peers)
            report(f"repair run over {len(files)} up-to-date files ({megabytes:.0f} MB), {label}, "
                   f"press to end line", medians, own="velmora (whole program)",
                   goals={"openssl dgst": 1.0 if cpus else 0.6})
        rss = run_installer(installer, display, home, "All files are up to date. No update needed.",
                            measure_rss=True)[1]
        print(f"  peak RSS of the whole program: {rss / 1024:.1f} MiB, idle {idle / 1024:.1f} MiB, "
              f"growth {(rss - idle) / 1024:.1f} MiB (goal <= 16)")

        # A first install of a release with one 500 MB file.
        big = data / "f500.bin"
        home = scratch / "home-first"
        entries = {"f500.bin": {"url": f"{url}/f500.bin", "filename": "f500.bin",
                                "sha256": digests_of([big], data / "f500.digest.json")[str(big)]}}
        write_documents(data, url, entries)

        def first_install():
            shutil.rmtree(home, ignore_errors=True)
            folder = home / ".local" / "share" / "velmora"
            folder.mkdir(parents=True)
            install_runtime(folder)
            return run_installer(installer, display, home, "Installation complete.", measure_rss=True)
        samples = [first_install() for _ in range(runs + 1)][1:]
        out = scratch / "curl-out.bin"
        peer = median_times({"curl -o + openssl dgst": f"curl -s --cacert {data.parent / 'dev-pki' / 'ca.pem'} "
                                                       f"-o {out} {url}/f500.bin && openssl dgst -sha256 {out}"}, runs)
        medians = {"velmora (whole program)": statistics.median(s[0] for s in samples)}
        medians.update(peer)
        report("first install of a release with a 500 MB file, press to end line", medians,
               own="velmora (whole program)", goals={"curl -o + openssl dgst": 1.0})
        rss = max(s[1] for s in samples)
        print(f"  peak RSS of the whole program: {rss / 1024:.1f} MiB, idle {idle / 1024:.1f} MiB, "
              f"growth {(rss - idle) / 1024:.1f} MiB (goal <= 16)")
        out.unlink(missing_ok=True)
    finally:
        display.stop()
