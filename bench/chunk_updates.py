"""Chunk-update rows: the real installer, window included, updating large plain files from the
chunks its old copies still hold, beside whole-file downloads and the tools a user would
otherwise reach for.

Releases are published with velmora-publish, so the chunk indexes are the publisher's own. The
installer talks to the development server on the benchmark's port, since it counts the body
bytes it sent (indexes and documents included) and can hold a line to 100 Mbit/s. The peers
run over loopback too: curl and zsync against an nginx of these rows (zsync speaks plain HTTP
only, so that nginx also listens without TLS), rsync against its own daemon.
"""
import json
import os
import random
import shutil
import statistics
import struct
import subprocess
import time
from pathlib import Path

import bad_line
import nginx
import whole_program

MB = 1000 * 1000
LINE_100_MBIT = 12_500_000  # bytes per second
# A release of a few large plain files, about 2 GB together.
FILES = {"world0.pak": 1000 * MB, "world1.pak": 500 * MB, "world2.pak": 250 * MB, "world3.pak": 250 * MB}
EDIT = 64 * 1024
NGINX_TLS_PORT = 8446
NGINX_PLAIN_PORT = 8445
RSYNC_PORT = 8873
UP_TO_DATE = "All files are up to date. No update needed."
DONE = "Installation complete."


def load():
    one, five, _ = os.getloadavg()
    return f"load {one:.1f}/{five:.1f}"


def edited(source: Path, target: Path, rng: random.Random, changed_share: float, moves: int, edit=EDIT):
    """Writes `source` with scattered overwrites of `edit` bytes (about `changed_share` of its
    bytes) plus `moves` insertions and as many deletions of up to 4 KiB, so that chunk boundaries
    move."""
    size = source.stat().st_size
    edits = [(rng.randrange(size - edit), "overwrite") for _ in range(round(size * changed_share / edit))]
    edits += [(rng.randrange(size), "insert") for _ in range(moves)]
    edits += [(rng.randrange(size - 4096), "delete") for _ in range(moves)]
    edits.sort()
    with open(source, "rb") as f:
        data = memoryview(f.read())
    at = 0
    with open(f"{target}.tmp", "wb") as out:
        for offset, kind in edits:
            if offset < at:
                continue  # inside the previous edit
            out.write(data[at:offset])
            if kind == "overwrite":
                out.write(rng.randbytes(edit))
                at = offset + edit
            elif kind == "insert":
                out.write(rng.randbytes(rng.randint(1, 4096)))
                at = offset
            else:
                at = offset + rng.randint(1, 4096)
        out.write(data[at:])
    os.replace(f"{target}.tmp", target)


def publish(publisher: str, release: Path, url: str):
    (release / "runtime").mkdir(exist_ok=True)
    (release / "runtime" / "version.txt").write_text(whole_program.VERSION_LINE + "\n")
    subprocess.run([publisher, str(release), url, "updater", "updater.exe"], check=True, stdout=subprocess.DEVNULL)


def without_chunks(release: Path, target: Path):
    """The same release with no chunk data: every changed file is downloaded whole."""
    shutil.rmtree(target, ignore_errors=True)
    (target / "linux").mkdir(parents=True)
    for path in (release / "linux").iterdir():
        os.link(path, target / "linux" / path.name)
    manifest = json.loads((release / "manifest.json").read_text())
    for entry in manifest["linux"]["files"].values():
        entry.pop("chunks", None)
    (target / "manifest.json").write_text(json.dumps(manifest, indent=2))
    for name in ("java.json", "updater.json"):
        shutil.copyfile(release / name, target / name)


def make_data(data: Path, publisher: str, url: str, plain_url: str):
    """v1, v2 (1 % changed), an old release (about 10 % changed from v2) and a release of the
    1 GiB file, each published once; kept between runs."""
    root = data / "chunk-updates"
    done = root / "made"
    if done.exists():
        return make_regions(root, publisher, url)
    print("making the chunk-update releases in", root, flush=True)
    if not (root / "files-made").exists():
        shutil.rmtree(root, ignore_errors=True)
        rng = random.Random(23)
        for name in ("v1", "v2", "old", "gib"):
            (root / name / "linux").mkdir(parents=True)
        for name, size in FILES.items():
            subprocess.run(f"head -c {size} /dev/urandom > {root / 'v1' / 'linux' / name}", shell=True, check=True)
            edited(root / "v1" / "linux" / name, root / "v2" / "linux" / name, rng, 0.01, 8)
            # Ten releases' worth of 1 % edits, made on the newest, so the folder that holds
            # this differs from v2 by about 10 %.
            edited(root / "v2" / "linux" / name, root / "old" / "linux" / name, rng, 0.10, 80)
        os.link(data / "big1g.bin", root / "gib" / "linux" / "big1g.bin")
        (root / "files-made").write_text("")
    for name in ("v1", "v2", "old", "gib"):
        publish(publisher, root / name, url)
    without_chunks(root / "v2", root / "v2-whole")
    # zsync's control files, each naming its file's address on the rows' plain-HTTP nginx.
    (root / "v2" / "zsync").mkdir(exist_ok=True)
    for name in FILES:
        subprocess.run(["zsyncmake", "-u", f"{plain_url}/v2/linux/{name}", "-o", str(root / "v2" / "zsync" / f"{name}.zsync"),
                        str(root / "v2" / "linux" / name)], check=True, stdout=subprocess.DEVNULL)
    done.write_text("")
    return make_regions(root, publisher, url)


def make_regions(root: Path, publisher: str, url: str):
    """Ten releases behind again, with the 10 % in 1 MiB regions (a level rebuilt, a table
    rewritten) instead of 64 KiB edits: what the changed bytes' grain costs."""
    regions = root / "old-regions"
    if not (regions / "manifest.json").exists():
        (regions / "linux").mkdir(parents=True, exist_ok=True)
        rng = random.Random(29)
        for name in FILES:
            edited(root / "v2" / "linux" / name, regions / "linux" / name, rng, 0.10, 80, edit=1024 * 1024)
        publish(publisher, regions, url)
    return root


def read_index(path: Path):
    """(file size, [(offset, length, digest)]) of a chunk index, as installer/chunks/README.md gives it."""
    raw = path.read_bytes()
    assert raw[:8] == b"VLMCHNK1"
    file_size, = struct.unpack_from("<Q", raw, 24)
    count, = struct.unpack_from("<Q", raw, 64)
    chunks = [struct.unpack_from("<QI32s", raw, 72 + 44 * i) for i in range(count)]
    return file_size, chunks


def expected_fetch(old: Path, new: Path):
    """What an update from `old` to `new` must fetch by their indexes: (chunk bytes, range
    requests, chunks of the new version, index bytes)."""
    have = {digest for _, _, digest in read_index(old)[1]}
    fetch, requests, fetching, index_bytes = 0, 0, False, new.stat().st_size
    chunks = read_index(new)[1]
    for _, length, digest in chunks:
        if digest in have:
            fetching = False
        else:
            fetch += length
            requests += not fetching
            fetching = True
    return fetch, requests, len(chunks), index_bytes


def timed_shell(command: str):
    start = time.perf_counter()
    subprocess.run(command, shell=True, check=True)
    return time.perf_counter() - start


def home_with(scratch: Path, name: str, files: dict) -> Path:
    """A throw-away home whose install folder holds `files` (name: source), as hard links: the
    installer builds a new version in a part and renames it over the link, so the source stays."""
    home = scratch / name
    subprocess.run(["rm", "-rf", str(home)], check=True)
    folder = home / ".local" / "share" / "velmora"
    folder.mkdir(parents=True)
    whole_program.install_runtime(folder)
    for target, source in files.items():
        os.link(source, folder / target)
    return home


def log_lines(installer: str, display, home: Path, end_line: str):
    """One run, with the lines the installer printed, each after the seconds since the press at
    which it arrived (the log is flushed once a frame), so that a run's steps can be told apart."""
    command = [installer]
    process = subprocess.Popen(command, env=display.env(HOME=str(home), XDG_RUNTIME_DIR=str(home)),
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    lines = []
    try:
        subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "Velmora"],
                       env=display.env(), capture_output=True, timeout=60)
        time.sleep(0.3)
        subprocess.run(["xdotool", "mousemove", "589", "458", "click", "1"], env=display.env(), check=True)
        start = time.perf_counter()
        for line in process.stdout:
            lines.append(f"{time.perf_counter() - start:6.2f} s {line.rstrip()}")
            if line.rstrip("\n").endswith(end_line):
                return time.perf_counter() - start, lines
        raise RuntimeError(f"the installer ended without '{end_line}':\n" + "\n".join(lines[-20:]))
    finally:
        process.terminate()
        try:
            process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class PeerServers:
    """nginx (TLS for curl, plain HTTP for zsync, counting body bytes) and an rsync daemon."""

    def __init__(self, build: Path, root: Path):
        self.dir = build / "bench-chunks-servers"
        self.dir.mkdir(exist_ok=True)
        pki = build / "dev-pki"
        self.log = self.dir / "bytes.log"
        self.nginx = nginx.start(self.dir, [NGINX_TLS_PORT, NGINX_PLAIN_PORT], f"""
        listen 127.0.0.1:{NGINX_TLS_PORT} ssl;
        listen 127.0.0.1:{NGINX_PLAIN_PORT};
        ssl_certificate {pki}/server.pem;
        ssl_certificate_key {pki}/server.key;
        root {root};
        max_ranges 1000000;""", http=f"""log_format body '$body_bytes_sent';
    access_log {self.log} body;""")
        (self.dir / "rsyncd.conf").write_text(f"""
port = {RSYNC_PORT}
address = 127.0.0.1
use chroot = no
pid file = {self.dir}/rsyncd.pid
log file = {self.dir}/rsyncd.log
[v2]
    path = {root}/v2/linux
    read only = yes
    uid = root
    gid = root
""")
        (self.dir / "rsyncd.pid").unlink(missing_ok=True)
        self.rsync = subprocess.Popen(["rsync", "--daemon", "--no-detach", f"--config={self.dir / 'rsyncd.conf'}"])
        nginx.wait_for_ports(self.rsync, [RSYNC_PORT], "the rsync daemon")

    def body_bytes(self, since: int):
        """Body bytes nginx sent in the answers logged after byte `since` of its log."""
        with open(self.log) as f:
            f.seek(since)
            return sum(int(line) for line in f if line.strip())

    def log_at(self):
        return self.log.stat().st_size if self.log.exists() else 0

    def stop(self):
        for process in (self.nginx, self.rsync):
            process.terminate()
            process.wait()


def rows(installer: str, dev_server: str, publisher: str, data: Path, build: Path, scratch: Path, url: str, port: int,
         runs: int):
    pki = build / "dev-pki"
    ca = str(pki / "ca.pem")
    plain_url = f"http://127.0.0.1:{NGINX_PLAIN_PORT}"
    root = make_data(data, publisher, url, plain_url)
    v1, v2, gib = (root / n / "linux" for n in ("v1", "v2", "gib"))
    release = sum(FILES.values())
    long_runs = min(runs, 3)  # the 100 Mbit/s rows take minutes each
    display = whole_program.Display()
    try:
        def server(name, *flags):
            return bad_line.DevServer(dev_server, root / name, pki, port, *flags)

        def run(release_name, home_files, end_line, *flags, measure_rss=False):
            """One whole-program run against `release_name`; (seconds, body bytes sent, lines, rss)."""
            home = home_with(scratch, "home-chunks", home_files)
            served = server(release_name, *flags)
            try:
                if measure_rss:
                    seconds, rss = whole_program.run_installer(installer, display, home, end_line, measure_rss=True)
                    lines = []
                else:
                    (seconds, lines), rss = log_lines(installer, display, home, end_line), None
            finally:
                sent = served.stop()
            return seconds, sent, lines, rss

        def median_of(samples, index=0):
            return statistics.median(s[index] for s in samples)

        v1_files = {n: v1 / n for n in FILES}
        v2_files = {n: v2 / n for n in FILES}
        expected = [expected_fetch(root / "v1" / "chunks" / "linux" / f"{n}.chunks",
                                   root / "v2" / "chunks" / "linux" / f"{n}.chunks") for n in FILES]
        exp_bytes = sum(e[0] for e in expected)
        exp_requests = sum(e[1] for e in expected)
        index_bytes = sum(e[3] for e in expected)
        print(f"\nchunk updates: a release of {len(FILES)} files, {release / 1e9:.2f} GB; v2 changes 1 % by "
              f"64 KiB edits plus 8 insertions and 8 deletions a file. By the indexes: {exp_bytes / 1e6:.1f} MB of "
              f"{sum(e[2] for e in expected)} chunks to fetch in {exp_requests} ranges, indexes {index_bytes / 1e6:.2f} MB",
              flush=True)

        # Repair check of the up-to-date folder: the floor an update stands on.
        run("v2", v2_files, UP_TO_DATE)
        check = [run("v2", v2_files, UP_TO_DATE) for _ in range(runs)]
        check_s = median_of(check)
        print(f"  repair check of the up-to-date 2 GB folder: {check_s:.2f} s ({load()})", flush=True)

        # Unlimited loopback: the update by chunks, the same by whole files, and the fetch of the
        # bytes the chunk update fetched, alone, by curl from the same server.
        run("v2", v1_files, DONE)
        chunked = [run("v2", v1_files, DONE) for _ in range(runs)]
        steps = ("is outdated", "from local data", " whole: ", "Downloaded to", DONE)
        updating = [line for line in chunked[0][2] if any(step in line for step in steps)]
        # The folders held hard links to v1: it must have come through the updates untouched.
        v1_digests = {k: e["sha256"] for k, e in json.loads((root / "v1" / "manifest.json").read_text())["linux"]["files"].items()}
        if whole_program.digests_of([v1 / n for n in FILES], scratch / "v1.digests.json") != \
                {str(v1 / k): d for k, d in v1_digests.items()}:
            raise RuntimeError("an update wrote into the old copy it read from")
        sent = median_of(chunked, 1)
        chunked_s = median_of(chunked)
        whole = [run("v2-whole", v1_files, DONE) for _ in range(runs)]
        whole_s = median_of(whole)
        fetched = sent - index_bytes
        fetch_samples = []
        for _ in range(runs):
            served = server("v2")
            try:
                start = time.perf_counter()
                subprocess.run(["curl", "-s", "--cacert", ca, "-r", f"0-{max(fetched, 1) - 1}", "-o", "/dev/null",
                                f"{url}/linux/world0.pak"], check=True)
                fetch_samples.append(time.perf_counter() - start)
            finally:
                served.stop()
        fetch_s = statistics.median(fetch_samples)
        # Every update writes its new version whole (built in a part, flushed, renamed), however
        # little it fetches: the copy and flush of 2 GB is the floor that adds to the check.
        copies = scratch / "copies"
        write_samples = []
        for _ in range(runs):
            shutil.rmtree(copies, ignore_errors=True)
            copies.mkdir()
            write_samples.append(timed_shell(f"cp {' '.join(str(v2 / n) for n in FILES)} {copies}/ && "
                                             f"sync {' '.join(str(copies / n) for n in FILES)}"))
        shutil.rmtree(copies, ignore_errors=True)
        write_s = statistics.median(write_samples)
        print(f"  2 GB, 1 % changed, unlimited loopback ({load()}): by chunks {chunked_s:.2f} s, "
              f"{sent / 1e6:.1f} MB sent = {sent / release:.2%} of the release (goal <= 3 %); whole files "
              f"{whole_s:.2f} s, {median_of(whole, 1) / 1e6:.0f} MB sent", flush=True)
        print(f"  by chunks / (repair check {check_s:.2f} s + fetch of the {fetched / 1e6:.1f} MB alone "
              f"{fetch_s:.2f} s) = {chunked_s / (check_s + fetch_s):.2f} (goal <= 2)", flush=True)
        print(f"  copy and flush of the release's 2 GB (cp + sync) {write_s:.2f} s; by chunks / (check + fetch + "
              f"that write) = {chunked_s / (check_s + fetch_s + write_s):.2f}", flush=True)
        for line in updating:
            print("  log:", line)

        # Peak memory during the 2 GB update, against the idle window.
        served = server("v2")
        try:
            idle = whole_program.run_installer(installer, display, home_with(scratch, "home-idle", {}), "",
                                               measure_rss=True, press=False)[1]
        finally:
            served.stop()
        rss = run("v2", v1_files, DONE, measure_rss=True)[3]
        print(f"  peak RSS of the whole program, 2 GB update by chunks ({load()}): {rss / 1024:.1f} MiB, idle "
              f"{idle / 1024:.1f} MiB, growth {(rss - idle) / 1024:.1f} MiB (goal <= 16)", flush=True)

        # 100 Mbit/s: the update by chunks against the same update by whole files.
        limited = [run("v2", v1_files, DONE, "--rate", str(LINE_100_MBIT)) for _ in range(long_runs)]
        limited_whole = [run("v2-whole", v1_files, DONE, "--rate", str(LINE_100_MBIT)) for _ in range(long_runs)]
        limited_s, limited_whole_s = median_of(limited), median_of(limited_whole)
        # The development server's limit waits 100 ms before each tenth of a second's bytes, the
        # first included, so each answer costs at least that: an answer's floor, by 20 ranges of
        # a mean chunk's size on one connection.
        served = server("v2", "--rate", str(LINE_100_MBIT))
        try:
            floor = timed_shell(f"curl -s --cacert {ca} -r 0-37887 " + " ".join(
                f"-o /dev/null {url}/linux/world0.pak" for _ in range(20))) / 20
        finally:
            served.stop()
        print(f"  2 GB, 1 % changed, 100 Mbit/s (development server --rate {LINE_100_MBIT}; {load()}): by chunks "
              f"{limited_s:.1f} s, whole files {limited_whole_s:.1f} s: {limited_s / limited_whole_s:.3f} x "
              f"(goal <= 0.25); medians of {long_runs}", flush=True)
        print(f"  the limited server's floor per answer: {floor * 1000:.0f} ms; the {exp_requests} ranges at that "
              f"floor: {exp_requests * floor:.1f} s; by chunks without it {limited_s - exp_requests * floor:.1f} s = "
              f"{(limited_s - exp_requests * floor) / limited_whole_s:.3f} x", flush=True)

        # Ten releases behind: about 10 % changed, in 64 KiB edits as v2's, then in 1 MiB regions.
        for name, grain in (("old", "64 KiB edits"), ("old-regions", "1 MiB regions")):
            expected_old = [expected_fetch(root / name / "chunks" / "linux" / f"{n}.chunks",
                                           root / "v2" / "chunks" / "linux" / f"{n}.chunks") for n in FILES]
            far = [run("v2", {n: root / name / "linux" / n for n in FILES}, DONE) for _ in range(max(1, runs // 2))]
            far_sent = median_of(far, 1)
            print(f"  from a release ten versions older (10 % changed in {grain}, 80 insertions and deletions a "
                  f"file; {load()}): {far_sent / 1e6:.1f} MB sent = {far_sent / release:.2%} of the release (goal "
                  f"<= 15 %), {median_of(far):.2f} s; by the indexes {sum(e[0] for e in expected_old) / 1e6:.1f} MB "
                  f"of chunks in {sum(e[1] for e in expected_old)} ranges", flush=True)
            for line in far[0][2]:
                if "from local data" in line or " whole: " in line:
                    print("  log:", line)

        # A 1 GiB file with one damaged 4 KiB block, against the check of that file up to date.
        big = gib / "big1g.bin"
        gib_index = root / "gib" / "chunks" / "linux" / "big1g.bin.chunks"
        damaged = scratch / "big1g-damaged.bin"
        shutil.copyfile(big, damaged)
        offset = 777 * 1024 * 1024 + 12345
        with open(damaged, "r+b") as f:
            f.seek(offset)
            f.write(random.Random(5).randbytes(4096))
        _, chunks = read_index(gib_index)
        touched = [c for c in chunks if c[0] < offset + 4096 and offset < c[0] + c[1]]
        run("gib", {"big1g.bin": big}, UP_TO_DATE)
        gib_check = [run("gib", {"big1g.bin": big}, UP_TO_DATE) for _ in range(runs)]
        # The damaged copy is linked into each run's folder; the repaired file replaces the link.
        run("gib", {"big1g.bin": damaged}, DONE)
        repaired = [run("gib", {"big1g.bin": damaged}, DONE) for _ in range(runs)]
        gib_sent = median_of(repaired, 1)
        documents = sum((root / "gib" / n).stat().st_size for n in ("manifest.json", "java.json", "updater.json"))
        fetched_chunks = gib_sent - gib_index.stat().st_size - documents
        mean_chunk = sum(c[1] for c in chunks) / len(chunks)
        print(f"  1 GiB file, one damaged 4 KiB block ({load()}): {gib_sent} bytes sent: the index "
              f"{gib_index.stat().st_size}, the documents {documents} and {fetched_chunks} bytes of chunks = "
              f"{fetched_chunks / mean_chunk:.2f} mean chunks ({mean_chunk:.0f} bytes); the block falls in "
              f"{len(touched)} chunk(s) of {sum(c[1] for c in touched)} bytes (goal <= 2 chunks + the index)", flush=True)
        shutil.rmtree(scratch / "copies", ignore_errors=True)
        (scratch / "copies").mkdir()
        gib_write = statistics.median(timed_shell(f"rm -f {scratch / 'copies' / 'big'} && cp {big} {scratch / 'copies' / 'big'} "
                                                  f"&& sync {scratch / 'copies' / 'big'}") for _ in range(runs))
        shutil.rmtree(scratch / "copies", ignore_errors=True)
        print(f"  time {median_of(repaired):.2f} s against the up-to-date check {median_of(gib_check):.2f} s: "
              f"{median_of(repaired) / median_of(gib_check):.2f} x (goal <= 2); the copy and flush of the file "
              f"(cp + sync) {gib_write:.2f} s: {median_of(repaired) / (median_of(gib_check) + gib_write):.2f} x "
              f"(check + that write)", flush=True)
        for line in repaired[0][2]:
            if any(step in line for step in steps):
                print("  log:", line)

        # Peers over loopback, each fetching into a folder that holds v1, its files flushed as
        # the installer's are.
        peers = PeerServers(build, root)
        try:
            out = scratch / "peer"

            def fresh():
                shutil.rmtree(out, ignore_errors=True)
                out.mkdir()
                for name in FILES:
                    os.link(v1 / name, out / name)
            synced = " ".join(str(out / n) for n in FILES)
            curl = (f"curl -s --cacert {ca} " + " ".join(f"-o {out / n}.new https://127.0.0.1:{NGINX_TLS_PORT}/v2/linux/{n}"
                                                       for n in FILES)
                    + " && " + " && ".join(f"mv {out / n}.new {out / n}" for n in FILES) + f" && sync {synced}")
            rsync = (f"rsync -rtI --no-whole-file --stats rsync://127.0.0.1:{RSYNC_PORT}/v2/ {out}/ "
                     f"> {scratch / 'rsync.stats'} && sync {synced}")
            zsync = " && ".join(f"(cd {out} && zsync -q -i {n} -o {n}.new {plain_url}/v2/zsync/{n}.zsync "
                                f"&& mv {n}.new {n})" for n in FILES) + f" && sync {synced}"
            results = {}
            for name, command in (("curl, whole changed files", curl), ("rsync (daemon on 127.0.0.1)", rsync),
                                  ("zsync (nginx, plain HTTP)", zsync)):
                samples, counts = [], []
                for round_ in range(runs + 1):
                    fresh()
                    at = peers.log_at()
                    start = time.perf_counter()
                    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    elapsed = time.perf_counter() - start
                    if round_ > 0:
                        samples.append(elapsed)
                        if name.startswith("rsync"):
                            stats = (scratch / "rsync.stats").read_text()
                            number = lambda label: int(stats.split(label)[1].split()[0].replace(",", ""))
                            counts.append(number("Total bytes received:") + number("Total bytes sent:"))
                        else:
                            counts.append(peers.body_bytes(at))
                # The peer's result must be v2, or its figure means nothing.
                for n in FILES:
                    subprocess.run(["cmp", "-s", str(out / n), str(v2 / n)], check=True)
                results[name] = (statistics.median(samples), statistics.median(counts))
            print(f"\n  2 GB, 1 % changed, peers on unlimited loopback ({load()}):")
            print(f"    {'velmora (whole program)':<30} {chunked_s:7.2f} s  {sent / 1e6:8.1f} MB  "
                  f"({sent / release:6.2%}; {sent / LINE_100_MBIT:6.1f} s of line at 100 Mbit/s)")
            for name, (seconds, count) in results.items():
                print(f"    {name:<30} {seconds:7.2f} s  {count / 1e6:8.1f} MB  ({count / release:6.2%}; "
                      f"{count / LINE_100_MBIT:6.1f} s of line at 100 Mbit/s)   velmora/peer time "
                      f"{chunked_s / seconds:.2f}", flush=True)
            shutil.rmtree(out, ignore_errors=True)
        finally:
            peers.stop()
    finally:
        display.stop()
