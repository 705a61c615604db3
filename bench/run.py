"""Benchmark runner: the project's own code paths and their peers, in alternation.

Every figure is the median of --runs runs (5 by default) after one warm-up run of each
command, with the page cache warm and the server on loopback. BENCH_RTT (a round trip in
milliseconds) and BENCH_RATE (a bandwidth, as velmora-line reads it: 100mbit) put a line with
them in front of the rows' nginx; the `line` rows take BENCH_RTT as a list (20,50 by default).
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import nginx

PORT = 8444


def sh(command, **kwargs):
    return subprocess.run(command, shell=isinstance(command, str), check=True, **kwargs)


def timed(command, env=None):
    start = time.perf_counter()
    subprocess.run(command, shell=isinstance(command, str), check=True, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def peak_rss_kib(command, env=None):
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, check=True, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(result.stderr.strip().splitlines()[-1])


def make_data(data: Path):
    """Makes each data set that is not there yet."""
    data.mkdir(parents=True, exist_ok=True)
    rng = random.Random(7)
    if not (data / "tree.list").exists():
        make_tree(data, rng)
    for name, megabytes in (("big1g.bin", 1024), ("f500.bin", 500), ("f50.bin", 50)):
        if not (data / name).exists():
            sh(f"head -c {megabytes * 1024 * 1024} /dev/urandom > {data / name}.tmp && mv {data / name}.tmp {data / name}")
    small = data / "small"
    if not small.exists():
        small.mkdir()
        for i in range(1000):
            (small / f"s{i:04d}.bin").write_bytes(rng.randbytes(4096))
    (data / "tiny.txt").write_text("x")
    if not (data / "deep.tar.gz").exists():
        make_deep_archive(data / "deep.tar.gz")
    if not (data / "runtime.zip").exists():
        # Links resolved, since the runtime on the server carries no links to /etc as Debian's does.
        jdk = sorted(p for p in Path("/usr/lib/jvm").glob("java-*") if p.is_dir() and not p.is_symlink())[0]
        stage = data / "runtime-stage"
        shutil.rmtree(stage, ignore_errors=True)
        shutil.copytree(jdk, stage / "jdk-21.0.8-full", symlinks=False, ignore_dangling_symlinks=True)
        sh(["tar", "-C", str(stage), "-czf", str(data / "runtime.tar.gz"), "jdk-21.0.8-full"])
        sh(f"cd {stage} && bsdtar -a -cf {data / 'runtime.zip'} jdk-21.0.8-full")
        shutil.rmtree(stage)


def make_deep_archive(path: Path):
    """200 small members alternating between two folders 500 levels deep."""
    import io
    import tarfile
    with tarfile.open(path, "w:gz", format=tarfile.PAX_FORMAT) as archive:
        for i in range(200):
            folder = "/".join(["ab"[i % 2]] * 500)
            content = f"member {i}\n".encode()
            info = tarfile.TarInfo(f"{folder}/m{i:03d}")
            info.size = len(content)
            archive.addfile(info, io.BytesIO(content))


def make_tree(data: Path, rng: random.Random):
    """A mixed tree of about 18,000 files and about 600 MB, copied from the system."""
    print("making the file tree in", data, flush=True)
    tree = data / "tree"
    shutil.rmtree(tree, ignore_errors=True)
    count, size = 0, 0
    sources = sorted(Path("/usr/lib/jvm").glob("*")) + [Path("/usr/share")]
    for source in sources:
        for path in sorted(source.rglob("*")):
            if count >= 18000:
                break
            if path.is_symlink() or not path.is_file():
                continue
            try:
                length = path.stat().st_size
                target = tree / str(count // 1000) / f"{count}-{path.name}"
                target.parent.mkdir(parents=True, exist_ok=True)
                shutil.copyfile(path, target)
            except OSError:
                continue
            count += 1
            size += length
    # Top the tree up to about 600 MB with larger files.
    extra = 0
    while size < 600 * 1000 * 1000:
        chunk = min(20 * 1000 * 1000, 600 * 1000 * 1000 - size)
        (tree / "extra").mkdir(exist_ok=True)
        (tree / "extra" / f"blob{extra}.bin").write_bytes(rng.randbytes(chunk))
        size += chunk
        extra += 1
    with open(data / "tree.list", "w") as listing:
        for path in sorted(tree.rglob("*")):
            if path.is_file():
                listing.write(f"{path}\n")


class Nginx:
    def __init__(self, build: Path, data: Path, port: int = PORT):
        pki = build / "dev-pki"
        self.process = nginx.start(build / "bench-nginx", [port], f"""
        listen 127.0.0.1:{port} ssl;
        ssl_certificate {pki}/server.pem;
        ssl_certificate_key {pki}/server.key;
        root {data};""")

    def stop(self):
        self.process.terminate()
        self.process.wait()


def median_times(commands, runs, prepare=None):
    """Runs each command once to warm up, then `runs` rounds in alternation; medians in seconds."""
    samples = {name: [] for name in commands}
    for round_ in range(runs + 1):
        for name, command in commands.items():
            if prepare:
                prepare()
            elapsed = timed(command)
            if round_ > 0:
                samples[name].append(elapsed)
    return {name: statistics.median(values) for name, values in samples.items()}


def report(title, medians, own="velmora", goals=None):
    print(f"\n{title}")
    for name, value in medians.items():
        line = f"  {name:<28} {value * 1000:9.1f} ms"
        if name != own:
            ratio = medians[own] / value
            goal = (goals or {}).get(name)
            verdict = "" if goal is None else ("  (goal <= %.2f: %s)" % (goal, "met" if ratio <= goal else "NOT met"))
            line += f"   velmora/{name} = {ratio:.2f}{verdict}"
        print(line, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, type=Path)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", nargs="*", default=[])
    parser.add_argument("--installer", type=Path, help="the installer built with bench settings")
    args = parser.parse_args()
    build = args.build.resolve()
    data = build / "bench-data"
    bench = str(build / "bench" / "velmora-bench")
    ca = str(build / "dev-pki" / "ca.pem")
    line_names = {"line", "line-chunks"}
    if not args.only or not set(args.only) <= line_names:
        make_data(data)  # the line rows make their own releases
    env = dict(os.environ, VELMORA_BENCH_CA=ca)
    os.environ["VELMORA_BENCH_CA"] = ca
    url = f"https://127.0.0.1:{PORT}"
    scratch = Path(tempfile.mkdtemp(prefix="velmora-bench-", dir=build))
    runs = args.runs
    wanted = lambda name: not args.only or name in args.only
    round_trips = [t for t in os.environ.get("BENCH_RTT", "").split(",") if t]
    rate = os.environ.get("BENCH_RATE", "unlimited")
    shaped = bool(round_trips) or rate != "unlimited"
    line_binary = str(build / "tools" / "velmora-line")
    # With a line, the servers listen behind it and the line takes the port the clients know.
    server_port = PORT + 10 if shaped else PORT
    web_server = Nginx(build, data, server_port)
    line = None
    try:
        if shaped:
            import line_rows
            line = line_rows.Line(line_binary, PORT, server_port, (round_trips or ["0"])[0], rate)
            print(f"through a line: round trip {(round_trips or ['0'])[0]} ms, rate {rate}")
        print(f"machine: {os.cpu_count()} cores; runs per figure: {runs} (medians)")
        if wanted("verify"):
            listing = data / "tree.list"
            report("verification of the tree (%d files)" % sum(1 for _ in open(listing)), median_times({
                "velmora": [bench, "hash", str(listing)],
                "openssl dgst": f"xargs -d '\\n' -a {listing} openssl dgst -sha256",
                "sha256sum": f"xargs -d '\\n' -a {listing} sha256sum",
            }, runs), goals={"openssl dgst": 0.95, "sha256sum": 0.40})
        if wanted("digest"):
            report("digest of the 1 GiB file", median_times({
                "velmora": [bench, "digest", str(data / "big1g.bin")],
                "openssl dgst": ["openssl", "dgst", "-sha256", str(data / "big1g.bin")],
            }, runs), goals={"openssl dgst": 0.85})
        if wanted("chunker"):
            # One core each: the chunker over 512 MiB in memory, the chunk index as the publisher
            # makes it from the page cache, and OpenSSL's SHA-256 over 16 KiB blocks.
            chunk = subprocess.run(["taskset", "-c", "0", bench, "chunk", str(data / "big1g.bin"), "512"],
                                   capture_output=True, text=True, check=True).stdout.split()
            index = subprocess.run(["taskset", "-c", "0", bench, "chunk-index", str(data / "big1g.bin")],
                                   capture_output=True, text=True, check=True).stdout.split()
            speed = subprocess.run(["taskset", "-c", "0", "openssl", "speed", "-evp", "sha256", "-bytes", "16384",
                                    "-seconds", "3"], capture_output=True, text=True, check=True).stdout
            sha = float(speed.strip().splitlines()[-1].split()[-1].rstrip("k")) * 1000 / 1e6
            chunker = float(chunk[chunk.index("mb_per_s") + 1])
            print(f"\nchunker on one core: {chunker:.0f} MB/s (goal >= 1000), "
                  f"{chunker / sha:.2f} x `openssl speed -evp sha256` ({sha:.0f} MB/s); "
                  f"chunk index of the 1 GiB file (chunks, their digests and the file's, one pass): "
                  f"{float(index[index.index('mb_per_s') + 1]):.0f} MB/s, {index[1]} chunks", flush=True)
        if wanted("download"):
            digest = subprocess.run([bench, "digest", str(data / "f500.bin")], capture_output=True,
                                    text=True, check=True).stdout.strip()
            out = scratch / "dl"

            def clean():
                shutil.rmtree(out, ignore_errors=True)
                out.mkdir()
            os.environ["VELMORA_BENCH_SHA256"] = digest
            report("500 MB download to disk with its digest", median_times({
                "velmora": [bench, "download", f"{url}/f500.bin", str(out), "f500.bin"],
                "curl + openssl dgst + sync": f"curl -s --cacert {ca} -o {out}/f500.bin {url}/f500.bin && "
                                              f"openssl dgst -sha256 {out}/f500.bin && sync {out}/f500.bin",
            }, runs, clean), goals={"curl + openssl dgst + sync": 1.0})
            clean()
            idle = peak_rss_kib([bench, "idle"])
            rss500 = peak_rss_kib([bench, "download", f"{url}/f500.bin", str(out), "f500.bin"])
            clean()
            os.environ["VELMORA_BENCH_SHA256"] = subprocess.run(
                [bench, "digest", str(data / "f50.bin")], capture_output=True, text=True, check=True).stdout.strip()
            rss50 = peak_rss_kib([bench, "download", f"{url}/f50.bin", str(out), "f50.bin"])
            del os.environ["VELMORA_BENCH_SHA256"]
            print(f"\npeak RSS: idle {idle / 1024:.1f} MiB, 50 MB download {rss50 / 1024:.1f} MiB, "
                  f"500 MB download {rss500 / 1024:.1f} MiB; growth {(rss500 - idle) / 1024:.1f} MiB "
                  f"(goal < 16), 500 vs 50 MB {(rss500 - rss50) / 1024:.1f} MiB (goal within 2)")
        if wanted("small"):
            out = scratch / "small"
            urls = scratch / "urls.txt"
            config = scratch / "curl.cfg"
            names = sorted(p.name for p in (data / "small").iterdir())
            urls.write_text("".join(f"{url}/small/{n}\n" for n in names))
            config.write_text("".join(f'url = "{url}/small/{n}"\noutput = "{out}/{n}"\n' for n in names))

            def clean():
                shutil.rmtree(out, ignore_errors=True)
                out.mkdir()
            report("1,000 x 4 KiB downloads from one host (velmora: each file on the disk before it is reported)", median_times({
                "velmora": [bench, "download-many", str(urls), str(out)],
                "curl -K": ["curl", "-s", "--cacert", ca, "-K", str(config)],
            }, runs, clean), goals={"curl -K": 1.2})
            clean()
            output = subprocess.run([bench, "download-many", str(urls), str(out)], capture_output=True,
                                    text=True, check=True).stdout
            connections = [line for line in output.splitlines() if line.startswith("connections")][0]
            print(f"  velmora opened {connections.split()[1]} TLS connection(s) for the 1,000 files")
        if wanted("connect"):
            samples = []
            for _ in range(runs):
                out = subprocess.run([bench, "connect", f"{url}/tiny.txt", "200"], capture_output=True,
                                     text=True, check=True).stdout.split()
                samples.append(float(out[1]))
            print(f"\na new TLS connection (fetch of a 1-byte file on a new client): "
                  f"{statistics.median(samples):.2f} ms median (goal <= 3 ms)")
        for kind, peers, goals in (
                ("tar.gz", {"bsdtar": "bsdtar -xf {a} -C {d}", "tar -xzf": "tar -xzf {a} -C {d}"},
                 {"bsdtar": 1.1, "tar -xzf": 0.65}),
                ("zip", {"bsdtar": "bsdtar -xf {a} -C {d}", "unzip": "unzip -q -o {a} -d {d}"},
                 {"bsdtar": 1.2, "unzip": 0.7})):
            if not wanted("unpack"):
                break
            archive = data / f"runtime.{kind}"
            out = scratch / "unpack"

            def clean():
                shutil.rmtree(out, ignore_errors=True)
                out.mkdir()
            commands = {"velmora": [bench, "unpack", str(archive), str(out)]}
            commands.update({name: peer.format(a=archive, d=out) for name, peer in peers.items()})
            size = archive.stat().st_size / 1e6
            report(f"unpacking the runtime-like {kind} ({size:.0f} MB)", median_times(commands, runs, clean),
                   goals=goals)
            clean()
            idle = peak_rss_kib([bench, "idle"])
            rss = peak_rss_kib([bench, "unpack", str(archive), str(out)])
            print(f"  peak RSS while unpacking: {rss / 1024:.1f} MiB, growth {(rss - idle) / 1024:.1f} MiB (goal < 16)")
        if wanted("program") and args.installer:
            import whole_program
            whole_program.rows(str(args.installer), data, scratch, url, runs, report, median_times, timed)
        if wanted("documents"):
            print("\nparsing server documents (body made in memory, parsed as a fetch parses it)")
            idle = peak_rss_kib([bench, "idle"])
            for shape, amount in (("keys", 15000), ("keys", 100000), ("keys", 200000),
                                  ("manifest", 15000), ("manifest", 100000), ("manifest", 200000),
                                  ("collide", 100000),
                                  ("brackets", 64 << 20), ("nested", 64 << 20), ("objects", 64 << 20),
                                  ("tiny", 64 << 20)):
                samples = []
                for _ in range(runs):
                    fields = subprocess.run([bench, "document", shape, str(amount)], capture_output=True,
                                            text=True, check=True).stdout.split()
                    samples.append(float(fields[fields.index("parse_ms") + 1]))
                size = int(fields[1])
                rss = peak_rss_kib([bench, "document", shape, str(amount)])
                ms = statistics.median(samples)
                print(f"  {shape} {amount:>9}: {size / 2**20:6.1f} MiB in {ms:8.1f} ms "
                      f"({size / 1e3 / ms:5.0f} MB/s; goal >= 1 MiB/s), peak RSS {rss / 1024:6.1f} MiB, growth "
                      f"{(rss - idle) / size * 1024:4.1f}x the body (goal <= 8), parsed {fields[3]}", flush=True)
        if wanted("deep"):
            archive = data / "deep.tar.gz"
            out = scratch / "deep"

            def clean():
                shutil.rmtree(out, ignore_errors=True)
                out.mkdir()
            report(f"unpacking 200 members alternating between two 500-deep folders ({archive.stat().st_size} bytes)",
                   median_times({"velmora": [bench, "unpack", str(archive), str(out)],
                                 "bsdtar": f"bsdtar -xf {archive} -C {out}",
                                 "tar -xzf": f"tar -xzf {archive} -C {out}"}, runs, clean))
        if wanted("badline") and args.installer:
            # The development server takes nginx's port (behind the line, when there is one) for
            # these rows, the last of the run.
            import bad_line
            web_server.stop()
            bad_line.rows(str(args.installer), str(build / "tools" / "velmora-dev-server"), data,
                          build / "dev-pki", scratch, url, server_port, runs)
        if wanted("chunks") and args.installer:
            # The development server takes nginx's port here too: it counts the bytes it sent.
            import chunk_updates
            web_server.stop()
            chunk_updates.rows(str(args.installer), str(build / "tools" / "velmora-dev-server"),
                               str(build / "tools" / "velmora-publish"), data, build, scratch, url, server_port, runs)
        if line_names & set(args.only) and args.installer:
            # Not part of a whole run (minutes per round trip): named with --only. The rows put
            # their own line on the benchmark's port, in front of an nginx of their own.
            import line_rows
            web_server.stop()
            if line:
                line.stop()
                line = None
            settings = (str(args.installer), line_binary, str(build / "tools" / "velmora-publish"), data, build,
                        scratch, url, PORT, runs, [f"{t}ms" for t in round_trips or ["20", "50"]], rate)
            if "line" in args.only:
                line_rows.rows(*settings)
            if "line-chunks" in args.only:
                line_rows.chunk_rows(*settings)
    finally:
        if line:
            line.stop()
        web_server.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
