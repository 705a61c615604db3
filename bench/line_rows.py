"""Rows through a line with a round trip and a bandwidth (velmora-line): what a player's line
costs an install, beside the tools a user would otherwise reach for over the same line.

The installer runs unattended (`--unattended --folder`) against a release written by
velmora-publish and served by an nginx of these rows (HTTP/1.1 and HTTP/2); velmora-line sits on
the benchmark's port in front of it, so the installer, curl and aria2c all cross the same line.
Every figure runs from the start of the command to its end, set-up included.
"""
import json
import os
import random
import shutil
import statistics
import subprocess
import time
from pathlib import Path

import nginx
import whole_program

NGINX_PORT = 8447


class Line:
    """velmora-line from `port` to `target` with a round trip (ms) and a rate (as the tool reads it)."""

    def __init__(self, binary: str, port: int, target: int, rtt: str, rate: str):
        self.process = subprocess.Popen([binary, "--listen", f"127.0.0.1:{port}", "--to", f"127.0.0.1:{target}",
                                         "--rtt", rtt, "--rate", rate], stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("Relaying"):
            self.process.kill()
            raise RuntimeError(f"the line did not start: {line!r}")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)


def small_release(data: Path, publisher: str, url: str) -> Path:
    """1,000 files of 4 KiB as a release written by velmora-publish, made once."""
    root = data / "line-small"
    if not (root / "manifest.json").exists():
        shutil.rmtree(root, ignore_errors=True)
        # At the top of the folder: the installer makes no folders for plain downloads.
        (root / "linux").mkdir(parents=True)
        rng = random.Random(11)
        for i in range(1000):
            (root / "linux" / f"s{i:04d}.bin").write_bytes(rng.randbytes(4096))
        (root / "runtime").mkdir()
        (root / "runtime" / "version.txt").write_text(whole_program.VERSION_LINE + "\n")
        subprocess.run([publisher, str(root), url, "updater", "updater.exe"], check=True, stdout=subprocess.DEVNULL)
    return root


def unattended(installer: str, scratch: Path, port: int):
    """A command that installs the release unattended into a fresh folder whose runtime is
    already there (as the whole-program rows have it)."""
    home = scratch / "home-line"
    folder = scratch / "line-install"

    def run():
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        whole_program.install_runtime(folder)
        home.mkdir(exist_ok=True)
        start = time.perf_counter()
        result = subprocess.run([installer, "--unattended", "--folder", str(folder), "--no-shortcuts"],
                                # VELMORA_LOOPBACK_PORT for the tests' loopback build of the
                                # installer, which takes its port from there.
                                env=dict(os.environ, HOME=str(home), QT_QPA_PLATFORM="offscreen",
                                         VELMORA_LOOPBACK_PORT=str(port)),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        elapsed = time.perf_counter() - start
        if result.returncode != 0:
            raise RuntimeError("the unattended install failed:\n" + result.stdout[-3000:])
        return elapsed
    return run


def rate_bytes(rate: str) -> float:
    """Bytes a second of a rate written as the line reads it (bits or bytes); 0 for none."""
    units = {"kbit": 1e3 / 8, "mbit": 1e6 / 8, "gbit": 1e9 / 8, "kB": 1e3, "MB": 1e6, "GB": 1e9}
    for unit, scale in units.items():
        if rate.lower().endswith(unit.lower()) if unit.endswith("bit") else rate.endswith(unit):
            return float(rate[:-len(unit)]) * scale
    return float(rate) if rate.replace(".", "").isdigit() else 0.0


def peer(command: list, out: Path):
    def run():
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir(parents=True)
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return time.perf_counter() - start
    return run


def timed_rounds(commands: dict, runs: int):
    """Medians of `runs` rounds in alternation, without a warm-up round: every figure is seconds
    of waiting on the line, and the page cache holds the files after the first command anyway."""
    samples = {name: [] for name in commands}
    for _ in range(runs):
        for name, command in commands.items():
            samples[name].append(command())
    return {name: statistics.median(values) for name, values in samples.items()}


def print_rows(title: str, medians: dict, limit=None):
    one, five, _ = os.getloadavg()
    print(f"\n{title}; load {one:.1f}/{five:.1f}")
    own = next(iter(medians))
    for name, value in medians.items():
        ratio = "" if name == own else f"   {own.split()[0]}/{name} = {medians[own] / value:.2f}"
        print(f"  {name:<24} {value:8.2f} s{ratio}", flush=True)
    if limit:
        print(f"  {'physical limit':<24} {limit:8.2f} s (the bytes over the bandwidth)")


def chunk_release(data: Path, publisher: str, url: str) -> Path:
    """A 256 MiB file and its next version with 1 % changed (64 KiB edits, 8 insertions and 8
    deletions), the new one published with its chunk index; made once."""
    import chunk_updates
    root = data / "line-chunk"
    if not (root / "v2" / "manifest.json").exists():
        shutil.rmtree(root, ignore_errors=True)
        (root / "v1").mkdir(parents=True)
        (root / "v2" / "linux").mkdir(parents=True)
        subprocess.run(f"head -c {256 << 20} /dev/urandom > {root / 'v1' / 'world.pak'}", shell=True, check=True)
        chunk_updates.edited(root / "v1" / "world.pak", root / "v2" / "linux" / "world.pak", random.Random(17), 0.01, 8)
        (root / "v2" / "runtime").mkdir()
        (root / "v2" / "runtime" / "version.txt").write_text(whole_program.VERSION_LINE + "\n")
        subprocess.run([publisher, str(root / "v2"), url, "updater", "updater.exe"], check=True,
                       stdout=subprocess.DEVNULL)
    return root


def chunk_rows(installer: str, line_binary: str, publisher: str, data: Path, build: Path, scratch: Path, url: str,
               port: int, runs: int, round_trips, rate: str):
    """The update of a 256 MiB file by its chunks, beside curl fetching the new version whole."""
    ca = str(build / "dev-pki" / "ca.pem")
    root = chunk_release(data, publisher, url)
    folder = scratch / "line-install"
    home = scratch / "home-line"

    def update():
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        whole_program.install_runtime(folder)
        os.link(root / "v1" / "world.pak", folder / "world.pak")
        home.mkdir(exist_ok=True)
        start = time.perf_counter()
        result = subprocess.run([installer, "--unattended", "--folder", str(folder), "--no-shortcuts"],
                                env=dict(os.environ, HOME=str(home), QT_QPA_PLATFORM="offscreen",
                                         VELMORA_LOOPBACK_PORT=str(port)),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        elapsed = time.perf_counter() - start
        if result.returncode != 0 or "from local data" not in result.stdout:
            raise RuntimeError("the chunk update did not run as one:\n" + result.stdout[-3000:])
        return elapsed
    out = scratch / "line-peers"
    commands = {"velmora (unattended)": update,
                "curl (whole file)": peer(["curl", "-s", "--cacert", ca, "-o", str(out / "world.pak"),
                                           f"{url}/linux/world.pak"], out)}
    pki = build / "dev-pki"
    server = nginx.start(build / "bench-line-nginx", [NGINX_PORT], f"""
        listen 127.0.0.1:{NGINX_PORT} ssl http2;
        ssl_certificate {pki}/server.pem;
        ssl_certificate_key {pki}/server.key;
        root {root / "v2"};""")
    try:
        for rtt in round_trips:
            line = Line(line_binary, port, NGINX_PORT, rtt, rate)
            try:
                medians = timed_rounds(commands, runs)
            finally:
                line.stop()
            print_rows(f"256 MiB file, 1 % changed, through the line: round trip {rtt}, rate {rate}; medians of "
                       f"{runs} run(s)", medians)
    finally:
        server.terminate()
        server.wait()


def rows(installer: str, line_binary: str, publisher: str, data: Path, build: Path, scratch: Path, url: str,
         port: int, runs: int, round_trips, rate: str):
    """1,000 files of 4 KiB: the installer beside curl one at a time, curl in parallel and aria2c."""
    ca = str(build / "dev-pki" / "ca.pem")
    release = small_release(data, publisher, url)
    manifest = json.loads((release / "manifest.json").read_text())
    files = manifest["linux"]["files"]
    size = sum((release / "linux" / key).stat().st_size for key in files)
    out = scratch / "line-peers"
    urls = scratch / "line-urls.txt"
    config = scratch / "line-curl.cfg"
    urls.write_text("".join(f"{entry['url']}\n  out={key}\n" for key, entry in files.items()))
    config.write_text("".join(f'url = "{entry["url"]}"\noutput = "{out / key}"\n' for key, entry in files.items()))
    commands = {
        "velmora (unattended)": unattended(installer, scratch, port),
        "curl -K": peer(["curl", "-s", "--create-dirs", "--cacert", ca, "-K", str(config)], out),
        "curl --parallel-max 8": peer(["curl", "-s", "--create-dirs", "--cacert", ca, "--parallel",
                                       "--parallel-max", "8", "-K", str(config)], out),
        "curl --parallel-max 16": peer(["curl", "-s", "--create-dirs", "--cacert", ca, "--parallel",
                                        "--parallel-max", "16", "-K", str(config)], out),
    }
    if shutil.which("aria2c"):
        commands["aria2c -j16"] = peer(["aria2c", "-q", "-j16", "--ca-certificate", ca, "-d", str(out),
                                        "-i", str(urls)], out)
    pki = build / "dev-pki"
    server = nginx.start(build / "bench-line-nginx", [NGINX_PORT], f"""
        listen 127.0.0.1:{NGINX_PORT} ssl http2;
        ssl_certificate {pki}/server.pem;
        ssl_certificate_key {pki}/server.key;
        root {release};""")
    try:
        for rtt in round_trips:
            line = Line(line_binary, port, NGINX_PORT, rtt, rate)
            try:
                medians = timed_rounds(commands, runs)
            finally:
                line.stop()
            limit = size / rate_bytes(rate) if rate_bytes(rate) else None
            print_rows(f"{len(files):,} files of {size // len(files) // 1024} KiB through the line: round trip {rtt}, "
                       f"rate {rate}; medians of {runs} run(s)", medians, limit)
    finally:
        server.terminate()
        server.wait()
