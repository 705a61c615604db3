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


def hashing_limit(size_bytes: float):
    """The time to hash `size_bytes` on n cores at one core's `openssl speed -evp sha256` rate."""
    out = subprocess.run(["openssl", "speed", "-evp", "sha256", "-bytes", "1048576", "-seconds", "2"],
                         capture_output=True, text=True, check=True).stdout
    rate = float(out.strip().splitlines()[-1].split()[-1].rstrip("k")) * 1000
    print(f"\none core hashes SHA-256 at {rate / 1e9:.2f} GB/s (openssl speed -evp sha256, 1 MiB blocks)")
    return lambda cores: size_bytes / (cores * rate)


def drop_caches():
    """Drops the page cache; False where the machine does not allow it."""
    try:
        subprocess.run(["sync"], check=True)
        with open("/proc/sys/vm/drop_caches", "w") as control:
            control.write("3\n")
        return True
    except OSError:
        return False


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
        limit_of = hashing_limit(megabytes * 1e6)
        for label, cpus in (("one core", "0"), ("both cores", None)):
            taskset = ["taskset", "-c", cpus] if cpus else []
            peers = median_times({"openssl dgst": taskset + ["xargs", "-d", "\n", "-a", str(listing), "openssl",
                                                             "dgst", "-sha256"]}, runs)
            medians = {"velmora (whole program)": whole(cpus)}
            medians.update(peers)
            cores = 1 if cpus else os.cpu_count()
            medians[f"hashing limit ({cores} core{'s' if cores > 1 else ''})"] = limit_of(cores)
            report(f"repair run over {len(files)} up-to-date files ({megabytes:.0f} MB), {label}, "
                   f"press to end line", medians, own="velmora (whole program)",
                   goals={"openssl dgst": 0.9 if cpus else 0.5, "hashing limit (2 cores)": 1.5})
        rss = run_installer(installer, display, home, "All files are up to date. No update needed.",
                            measure_rss=True)[1]
        print(f"  peak RSS of the whole program: {rss / 1024:.1f} MiB, idle {idle / 1024:.1f} MiB, "
              f"growth {(rss - idle) / 1024:.1f} MiB (goal <= 16)")

        # The same repair with the page cache dropped first, beside cat reading the same files cold.
        if drop_caches():
            def cold(command):
                samples = []
                for _ in range(runs):
                    drop_caches()
                    samples.append(command())
                return statistics.median(samples)
            medians = {"velmora (whole program)": cold(lambda: run_installer(
                installer, display, home, "All files are up to date. No update needed.")[0]),
                "cat": cold(lambda: timed(f"xargs -d '\\n' -a {listing} cat > /dev/null"))}
            report(f"cold-cache repair over {len(files)} files (page cache dropped before each run)", medians,
                   own="velmora (whole program)", goals={"cat": 1.1})
        else:
            print("\ncold-cache repair: skipped (this machine does not let the page cache be dropped)")

        # Many keys: 15,000 and 100,000 small files (hard links to a few), time per file and memory.
        per_file = {}
        for count in (15000, 100000):
            home_many = scratch / f"home-many-{count}"
            folder_many = home_many / ".local" / "share" / "velmora"
            if not folder_many.exists():
                folder_many.mkdir(parents=True)
                install_runtime(folder_many)
                seeds = files[:16]
                for i in range(count):
                    target = folder_many / str(i // 1000) / f"k{i}"
                    target.parent.mkdir(exist_ok=True)
                    os.link(seeds[i % len(seeds)], target)
            seeds = files[:16]
            many = {f"{i // 1000}/k{i}": {"url": f"{url}/tree/x", "filename": f"{i // 1000}/k{i}",
                                         "sha256": digests[str(seeds[i % len(seeds)])]} for i in range(count)}
            write_documents(data, url, many)
            size = (data / "manifest.json").stat().st_size
            samples = [run_installer(installer, display, home_many, "All files are up to date. No update needed.")[0]
                       for _ in range(runs + 1)][1:]
            rss = run_installer(installer, display, home_many, "All files are up to date. No update needed.",
                                measure_rss=True)[1]
            elapsed = statistics.median(samples)
            per_file[count] = elapsed / count
            print(f"\nrepair over {count} small files (manifest {size / 2**20:.1f} MiB): {elapsed * 1000:.0f} ms, "
                  f"{per_file[count] * 1e6:.1f} us per file; peak RSS growth {(rss - idle) / 1024:.1f} MiB "
                  f"(goal <= 64)", flush=True)
        print(f"  time per file at 100,000 / at 15,000: {per_file[100000] / per_file[15000]:.2f} (goal: about 1, linear)")
        write_documents(data, url, entries)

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
        # The peer pays for durability too: the installer's file is on the disk when it reports it.
        peer = median_times({"curl -o + openssl dgst + sync": f"curl -s --cacert {data.parent / 'dev-pki' / 'ca.pem'} "
                                                              f"-o {out} {url}/f500.bin && openssl dgst -sha256 {out} "
                                                              f"&& sync {out}"}, runs)
        medians = {"velmora (whole program)": statistics.median(s[0] for s in samples)}
        medians.update(peer)
        report("first install of a release with a 500 MB file, press to end line", medians,
               own="velmora (whole program)", goals={"curl -o + openssl dgst + sync": 1.0})
        rss = max(s[1] for s in samples)
        print(f"  peak RSS of the whole program: {rss / 1024:.1f} MiB, idle {idle / 1024:.1f} MiB, "
              f"growth {(rss - idle) / 1024:.1f} MiB (goal <= 16)")
        out.unlink(missing_ok=True)
    finally:
        display.stop()
